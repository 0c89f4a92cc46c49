// The test setup's backend: each STDFU handle is a TCP connection to dfu-sim on the loopback
// interface, named by the environment variable FWL_DFU_SIM ("127.0.0.1:PORT"); each control
// transfer is one request and one reply (wire/dfu_loopback/loopback_frames.h).
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <optional>
#include <string>

#include "dfu_loopback/loopback_frames.h"
#include "stdfu/usb_pipe.h"

namespace stdfu {
namespace {

#if defined(_WIN32)
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) { closesocket(s); }
int SendSome(Socket s, const std::uint8_t* p, std::size_t n) {
  return send(s, reinterpret_cast<const char*>(p), static_cast<int>(n), 0);
}
int ReceiveSome(Socket s, std::uint8_t* p, std::size_t n) {
  return recv(s, reinterpret_cast<char*>(p), static_cast<int>(n), 0);
}
bool StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
#else
using Socket = int;
const Socket kNoSocket = -1;
void CloseSocket(Socket s) { close(s); }
ssize_t SendSome(Socket s, const std::uint8_t* p, std::size_t n) { return send(s, p, n, MSG_NOSIGNAL); }
ssize_t ReceiveSome(Socket s, std::uint8_t* p, std::size_t n) { return recv(s, p, n, 0); }
bool StartSockets() { return true; }
#endif

bool SendAll(Socket s, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = SendSome(s, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReceiveAll(Socket s, std::uint8_t* p, std::size_t size) {
  while (size > 0) {
    const auto n = ReceiveSome(s, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The simulator's address from FWL_DFU_SIM; only the loopback network 127.0.0.0/8 is taken,
// so this test backend can never reach another machine.
std::optional<sockaddr_in> SimulatorAddress() {
  const char* value = std::getenv("FWL_DFU_SIM");
  if (!value) return std::nullopt;
  const std::string text = value;
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  char* end = nullptr;
  const unsigned long number = std::strtoul(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || number == 0 || number > 0xFFFF) return std::nullopt;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(number));
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return std::nullopt;
  if ((ntohl(a.sin_addr.s_addr) >> 24) != 127) return std::nullopt;
  return a;
}

class LoopbackPipe : public UsbPipe {
 public:
  explicit LoopbackPipe(Socket s) : socket_(s) {}
  // The device is let go before the connection ends, so that the next open finds it free.
  ~LoopbackPipe() override {
    Exchange({dfu_loopback::kClose});
    CloseSocket(socket_);
  }
  LoopbackPipe(const LoopbackPipe&) = delete;
  LoopbackPipe& operator=(const LoopbackPipe&) = delete;

  // One request, its reply's payload; nothing when the connection failed.
  std::optional<std::vector<std::uint8_t>> Exchange(const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> frame = dfu_loopback::FrameHeader(payload.size());
    frame.insert(frame.end(), payload.begin(), payload.end());
    if (!SendAll(socket_, frame)) return std::nullopt;
    std::uint8_t header[4];
    if (!ReceiveAll(socket_, header, sizeof header)) return std::nullopt;
    const std::uint32_t size = dfu_loopback::GetU32(header);
    if (size == 0 || size > dfu_loopback::kMaxPayload) return std::nullopt;
    std::vector<std::uint8_t> reply(size);
    if (!ReceiveAll(socket_, reply.data(), size)) return std::nullopt;
    return reply;
  }

  PipeResult Control(const SetupPacket& setup, std::vector<std::uint8_t>& data) override {
    const bool in = (setup.requestType & 0x80) != 0;
    if (!in && data.size() != setup.length) return PipeResult::kFailed;
    auto reply = Exchange(dfu_loopback::ControlRequest(setup.requestType, setup.request, setup.value, setup.index,
                                                       setup.length, in ? std::vector<std::uint8_t>{} : data));
    if (!reply) return PipeResult::kGone;
    switch ((*reply)[0]) {
      case dfu_loopback::kOk:
        if (in) {
          if (reply->size() - 1 > setup.length) return PipeResult::kFailed;
          data.assign(reply->begin() + 1, reply->end());
        }
        return PipeResult::kOk;
      case dfu_loopback::kStall:
        return PipeResult::kStall;
      case dfu_loopback::kGone:
        return PipeResult::kGone;
      default:
        return PipeResult::kFailed;
    }
  }

 private:
  Socket socket_;
};

}  // namespace

std::unique_ptr<UsbPipe> OpenUsbPipe(const char* devicePath) {
  std::optional<sockaddr_in> address = SimulatorAddress();
  if (!address || !StartSockets()) return nullptr;
  Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == kNoSocket) return nullptr;
  if (connect(s, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    CloseSocket(s);
    return nullptr;
  }
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  auto pipe = std::make_unique<LoopbackPipe>(s);
  auto reply = pipe->Exchange(dfu_loopback::PathRequest(dfu_loopback::kOpen, devicePath));
  if (!reply || (*reply)[0] != dfu_loopback::kOk) return nullptr;
  return pipe;
}

}  // namespace stdfu
