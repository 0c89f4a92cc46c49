#pragma once
// The control endpoint of one opened DFU device, as each STDFU backend provides it: WinUSB
// for real devices, a loopback socket to the simulator for the test setup, the simulator
// itself in host tests.
#include <cstdint>
#include <memory>
#include <vector>

namespace stdfu {

struct SetupPacket {
  std::uint8_t requestType = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
};

enum class PipeResult {
  kOk,
  kStall,   // the device refused the request
  kGone,    // the device is no longer there
  kFailed,  // the transfer failed otherwise (time-out, transport error)
};

class UsbPipe {
 public:
  virtual ~UsbPipe() = default;

  // One control transfer on endpoint 0. OUT: `data` holds setup.length bytes. IN: `data`
  // receives what the device answered (at most setup.length bytes).
  virtual PipeResult Control(const SetupPacket& setup, std::vector<std::uint8_t>& data) = 0;

  // Standard GET_DESCRIPTOR; by default a control transfer.
  virtual PipeResult GetDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t language,
                                   std::uint16_t maxLength, std::vector<std::uint8_t>& out);
  // Selects an alternate setting of an interface; by default a SET_INTERFACE request.
  virtual PipeResult SelectAlternate(std::uint8_t interfaceNumber, std::uint8_t alternate);
  // The 9-byte interface descriptor of one alternate setting; by default taken from the
  // configuration descriptor.
  virtual PipeResult InterfaceDescriptor(std::uint8_t interfaceNumber, std::uint8_t alternate,
                                         std::vector<std::uint8_t>& out);
  // The whole configuration descriptor (first its 9-byte head for the total length).
  PipeResult ConfigurationDescriptor(std::vector<std::uint8_t>& out);
};

// Opens the device at an interface path; nullptr when it cannot be opened. Each backend
// defines this.
std::unique_ptr<UsbPipe> OpenUsbPipe(const char* devicePath);

}  // namespace stdfu
