#pragma once
// The loopback protocol between dfu-sim and the test build of STDFU.dll. It carries USB
// control transfers, so the forwarding DLL does exactly what the WinUSB one does and only
// the transport differs.
//
// Every message, both ways, is a frame: a 4-byte little-endian payload length, then the
// payload. A request payload starts with an operation byte; a reply payload with a result
// byte. Payloads above kMaxPayload are a protocol error: the peer closes the connection.
//
//   kOpen     path (text)                    -> kOk | kNoDevice | kNotInDfu | kBusy
//             binds this connection to the device's current session; one per connection.
//             A device is held by one connection at a time, as a USB device bound to
//             WinUSB is opened by one handle at a time, whichever process asks: kBusy while
//             another connection holds the device's current session (a device that left
//             the bus and came back is a new session, free again).
//   kClose                                   -> kOk: the connection lets go of its device
//             (so does the end of the connection), before the reply is sent.
//   kControl  setup (8 bytes: bmRequestType, bRequest, wValue, wIndex, wLength, LE)
//             + the OUT data                 -> kOk + the IN data | kStall | kGone
//   kRead     alternate (1), address (4), length (4), path -> kOk + bytes | kNoDevice | kBadRange
//   kInfo     path                           -> kOk + "key=value\n" lines | kNoDevice
//             (mode, state, status, leaves, erased sector starts)
//   kUnplug / kPlug   path                   -> kOk | kNoDevice
//   kShutdown                                -> kOk, then the server stops
// Header-only and free of the program's code: the simulator and the forwarding DLL both use it.
#include <cstdint>
#include <string>
#include <vector>

namespace dfu_loopback {

enum Operation : std::uint8_t {
  kOpen = 1,
  kControl = 2,
  kClose = 3,
  kRead = 0x10,
  kInfo = 0x11,
  kUnplug = 0x12,
  kPlug = 0x13,
  kShutdown = 0x1F,
};

enum Result : std::uint8_t {
  kOk = 0,
  kStall = 1,
  kGone = 2,
  kNoDevice = 3,
  kNotInDfu = 4,
  kBadRange = 5,
  kBadRequest = 6,
  kBusy = 7,
};

constexpr std::uint32_t kMaxPayload = 1u << 20;

inline void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline std::uint16_t GetU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The 4-byte length that goes before a payload.
inline std::vector<std::uint8_t> FrameHeader(std::size_t payloadSize) {
  std::vector<std::uint8_t> h;
  PutU32(h, static_cast<std::uint32_t>(payloadSize));
  return h;
}

inline std::vector<std::uint8_t> ControlRequest(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                                std::uint16_t index, std::uint16_t length,
                                                const std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> p = {kControl, requestType, request};
  PutU16(p, value);
  PutU16(p, index);
  PutU16(p, length);
  p.insert(p.end(), out.begin(), out.end());
  return p;
}

inline std::vector<std::uint8_t> PathRequest(Operation op, const std::string& path) {
  std::vector<std::uint8_t> p = {op};
  p.insert(p.end(), path.begin(), path.end());
  return p;
}

inline std::vector<std::uint8_t> ReadRequest(std::uint8_t alternate, std::uint32_t address, std::uint32_t length,
                                             const std::string& path) {
  std::vector<std::uint8_t> p = {kRead, alternate};
  PutU32(p, address);
  PutU32(p, length);
  p.insert(p.end(), path.begin(), path.end());
  return p;
}

}  // namespace dfu_loopback
