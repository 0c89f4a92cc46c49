/*
 * Moves length-prefixed messages over blocking IPv4 sockets bound or connected to 127.0.0.1.
 * Sending and receiving loop until the full count has passed, since TCP may split or join what was
 * written. Descriptors returned here belong to the caller, who ends them with CloseSocket.
 */
#include "socket_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "dfu_loopback/loopback_frames.h"

namespace dfu_loopback {
namespace {

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool SendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE would by
    // default end the process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed its side; bytes already read of an unfinished piece are given up.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

int ListenLoopback(std::uint16_t port, std::uint16_t& boundPort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // Lets a fixed port be bound again while connections of an earlier run linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = LoopbackAddress(port);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  // getsockname has overwritten the address, so after a request for port 0 this is the port the
  // kernel chose.
  boundPort = ntohs(a.sin_port);
  return fd;
}

int ConnectLoopback(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = LoopbackAddress(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  NoDelay(fd);
  return fd;
}

void CloseSocket(int fd) {
  if (fd >= 0) close(fd);
}

bool SendFrame(int fd, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> frame = FrameHeader(payload.size());
  frame.insert(frame.end(), payload.begin(), payload.end());
  return SendAll(fd, frame.data(), frame.size());
}

std::optional<std::vector<std::uint8_t>> ReceiveFrame(int fd) {
  std::uint8_t header[4];
  if (!ReceiveAll(fd, header, sizeof header)) return std::nullopt;
  const std::uint32_t size = GetU32(header);
  // Checked before the allocation, as the peer supplies the size. The payload stays unread, so the
  // stream is no longer at a frame boundary.
  if (size > kMaxPayload) return std::nullopt;
  std::vector<std::uint8_t> payload(size);
  // A size of 0 is a valid frame and gives an empty vector, distinct from nullopt.
  if (size > 0 && !ReceiveAll(fd, payload.data(), size)) return std::nullopt;
  return payload;
}

}  // namespace dfu_loopback
