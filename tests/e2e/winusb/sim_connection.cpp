#include "sim_connection.h"

#include <ws2tcpip.h>

#include <cstdlib>

#include "dfu_loopback/loopback_frames.h"

namespace fake_winusb {
namespace {

bool StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Only the loopback network is taken: this test library never reaches another machine.
bool SimulatorAddress(sockaddr_in& address) {
  const char* value = std::getenv("FWL_DFU_SIM");
  if (value == nullptr) return false;
  const std::string text = value;
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  char* end = nullptr;
  const unsigned long port = std::strtoul(text.c_str() + colon + 1, &end, 10);
  if (end == text.c_str() + colon + 1 || *end != '\0' || port == 0 || port > 0xFFFF) return false;
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) != 1) return false;
  return (ntohl(address.sin_addr.s_addr) >> 24) == 127;
}

// 0 when all went, otherwise the Winsock error.
int SendAll(SOCKET s, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int n = send(s, reinterpret_cast<const char*>(bytes.data() + done), static_cast<int>(bytes.size() - done), 0);
    if (n <= 0) return n == 0 ? WSAECONNRESET : WSAGetLastError();
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int ReceiveAll(SOCKET s, std::uint8_t* p, std::size_t size) {
  while (size > 0) {
    const int n = recv(s, reinterpret_cast<char*>(p), static_cast<int>(size), 0);
    if (n <= 0) return n == 0 ? WSAECONNRESET : WSAGetLastError();
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::unique_ptr<SimConnection> SimConnection::Open(const std::string& path, bool& held) {
  held = false;
  sockaddr_in address{};
  if (!StartSockets() || !SimulatorAddress(address)) return nullptr;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return nullptr;
  auto connection = std::make_unique<SimConnection>(s);
  if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return nullptr;
  BOOL noDelay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  std::vector<std::uint8_t> reply;
  if (connection->Exchange(dfu_loopback::PathRequest(dfu_loopback::kOpen, path), reply) != Reply::kOk) {
    held = !reply.empty() && reply[0] == dfu_loopback::kBusy;
    return nullptr;
  }
  return connection;
}

// A call's error, set before its interface goes, outlives the goodbye to dfu-sim.
SimConnection::~SimConnection() {
  const DWORD error = GetLastError();
  std::vector<std::uint8_t> reply;
  Exchange({dfu_loopback::kClose}, reply);
  closesocket(socket_);
  SetLastError(error);
}

void SimConnection::SetTimeout(std::uint32_t ms) {
  const DWORD timeout = ms;
  setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
}

Reply SimConnection::Exchange(const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>& reply) {
  if (broken_) return Reply::kGone;
  std::vector<std::uint8_t> frame = dfu_loopback::FrameHeader(payload.size());
  frame.insert(frame.end(), payload.begin(), payload.end());
  std::uint8_t header[4];
  int error = SendAll(socket_, frame);
  if (error == 0) error = ReceiveAll(socket_, header, sizeof header);
  const std::uint32_t size = error == 0 ? dfu_loopback::GetU32(header) : 0;
  if (error == 0 && (size == 0 || size > dfu_loopback::kMaxPayload)) error = WSAECONNRESET;
  if (error == 0) {
    reply.assign(size, 0);
    error = ReceiveAll(socket_, reply.data(), size);
  }
  if (error != 0) {
    broken_ = true;
    return error == WSAETIMEDOUT ? Reply::kTimeout : Reply::kGone;
  }
  switch (reply[0]) {
    case dfu_loopback::kOk:
      return Reply::kOk;
    case dfu_loopback::kStall:
      return Reply::kStall;
    default:
      return Reply::kGone;
  }
}

Reply SimConnection::Control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                             std::uint16_t index, std::uint16_t length, std::vector<std::uint8_t>& data) {
  const bool in = (requestType & 0x80) != 0;
  std::vector<std::uint8_t> reply;
  const Reply result = Exchange(
      dfu_loopback::ControlRequest(requestType, request, value, index, length, in ? std::vector<std::uint8_t>{} : data),
      reply);
  if (result == Reply::kOk && in) {
    if (reply.size() - 1 > length) return Reply::kGone;
    data.assign(reply.begin() + 1, reply.end());
  }
  return result;
}

}  // namespace fake_winusb
