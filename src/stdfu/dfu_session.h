#pragma once
// One opened DFU device behind STDFU handles: every STDFU call is one or a few control
// transfers on its pipe, answered with an STDFU result code.
//
// A device path is opened once: WinUSB lets one handle at a time hold a device, and the
// program's discovery and the DfuSe kit's worker both open the device the program uses,
// even at the same time. Every STDFU handle that names the same path shares that path's
// session; its transfers are serialised by the session's lock, and its pipe is closed when
// the last of its handles is. A session whose device left the bus is not shared any more:
// the next open of its path opens the device anew.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "stdfu/stdfu.h"
#include "stdfu/usb_pipe.h"
#include "stdfu/watched_pipe.h"

namespace stdfu {

class DfuSession {
 public:
  DfuSession(std::unique_ptr<UsbPipe> pipe, std::string key)
      : pipe_(std::make_unique<WatchedPipe>(std::move(pipe))), key_(std::move(key)) {}

  std::uint32_t DeviceDescriptor(void* descriptor);
  std::uint32_t DfuDescriptor(std::uint32_t* dfuInterface, std::uint32_t* alternates, void* descriptor);
  std::uint32_t InterfaceDescriptor(std::uint32_t interfaceNumber, std::uint32_t alternate, void* descriptor,
                                    std::uint32_t size);
  std::uint32_t StringDescriptor(std::uint32_t index, char* text, std::uint32_t size);
  std::uint32_t SelectAlternate(std::uint32_t interfaceNumber, std::uint32_t alternate);

  std::uint32_t Detach(std::uint16_t timeoutMs);
  std::uint32_t Dnload(const std::uint8_t* data, std::uint32_t length, std::uint16_t block);
  std::uint32_t Upload(std::uint8_t* data, std::uint32_t length, std::uint16_t block);
  std::uint32_t GetStatus(DFUSTATUS* status);
  std::uint32_t ClrStatus();
  std::uint32_t GetState(std::uint8_t* state);
  std::uint32_t Abort();

 private:
  std::uint32_t ClassOut(std::uint8_t request, std::uint16_t value, const std::uint8_t* data, std::uint32_t length);
  std::uint32_t ClassIn(std::uint8_t request, std::uint16_t value, std::uint32_t length,
                        std::vector<std::uint8_t>& answer);

  friend class SessionTable;
  // Closes the pipe once the transfer in flight, if any, has ended.
  void Shut();

  std::mutex mutex_;  // one transfer at a time on this device, whichever handle asks
  std::unique_ptr<WatchedPipe> pipe_;
  const std::string key_;             // the path it was opened by, without regard to case
  int handles_ = 0;                   // the open handles that name it; kept by the handle table
  std::uint8_t interfaceNumber_ = 0;  // learnt from the DFU descriptor or the selected interface
};

// The handles given out by STDFU_Open: a handle names its path's session until STDFU_Close.
// OpenSession opens the path's device with the backend's `openPipe` unless a live session
// has it; nullptr when the device cannot be opened. CloseSession: false for a handle that
// is not open.
using PipeOpener = std::unique_ptr<UsbPipe> (*)(const char* devicePath);
STDFU_HANDLE OpenSession(const char* devicePath, PipeOpener openPipe);
std::shared_ptr<DfuSession> FindSession(STDFU_HANDLE handle);
bool CloseSession(STDFU_HANDLE handle);

}  // namespace stdfu
