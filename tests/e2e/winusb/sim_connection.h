#pragma once
// The simulated device behind one fake WinUSB interface handle: a TCP connection to dfu-sim
// on the loopback interface (FWL_DFU_SIM, "127.0.0.1:PORT"), speaking dfu-sim's loopback
// protocol (wire/dfu_loopback/loopback_frames.h) from this test library's own code.
#include <winsock2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fake_winusb {

enum class Reply {
  kOk,
  kStall,    // the device stalled the request
  kGone,     // the device is off the bus, or the connection broke
  kTimeout,  // no answer within the pipe's transfer timeout
};

class SimConnection {
 public:
  // Connects and opens the device that dfu-sim serves under `path`; nothing when the
  // simulator is not there, does not have that device in DFU mode, or when another
  // connection, of any process, holds the device (`held` then says so).
  static std::unique_ptr<SimConnection> Open(const std::string& path, bool& held);
  explicit SimConnection(SOCKET socket) : socket_(socket) {}
  // Lets go of the device before the connection ends, so that the next open finds it free.
  ~SimConnection();
  SimConnection(const SimConnection&) = delete;
  SimConnection& operator=(const SimConnection&) = delete;

  // The longest wait for an answer, in ms; 0 waits without bound.
  void SetTimeout(std::uint32_t ms);
  // One control transfer. OUT: `data` holds the wLength bytes sent. IN: `data` receives the
  // answer, at most wLength bytes.
  Reply Control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                std::uint16_t length, std::vector<std::uint8_t>& data);

 private:
  // One request and its reply payload (whose first byte is dfu-sim's result).
  Reply Exchange(const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>& reply);

  SOCKET socket_;
  bool broken_ = false;  // after a time-out the stream is out of step: the device is gone for good
};

}  // namespace fake_winusb
