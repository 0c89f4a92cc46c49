#pragma once
// Blocking TCP on the loopback interface for dfu-sim and its client: whole frames in and out.
#include <cstdint>
#include <optional>
#include <vector>

namespace dfu_loopback {

// A listening socket on 127.0.0.1; `port` 0 picks a free one. -1 on failure.
int ListenLoopback(std::uint16_t port, std::uint16_t& boundPort);
// A connection to 127.0.0.1:port, or -1.
int ConnectLoopback(std::uint16_t port);
void CloseSocket(int fd);

bool SendFrame(int fd, const std::vector<std::uint8_t>& payload);
// The next frame's payload; nothing at the end of the stream, on an error or an oversized frame.
std::optional<std::vector<std::uint8_t>> ReceiveFrame(int fd);

}  // namespace dfu_loopback
