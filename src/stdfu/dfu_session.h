#pragma once
// One opened DFU device behind an STDFU handle: every STDFU call is one or a few control
// transfers on its pipe, answered with an STDFU result code.
#include <cstdint>
#include <memory>
#include <mutex>

#include "stdfu/stdfu.h"
#include "stdfu/usb_pipe.h"

namespace stdfu {

class DfuSession {
 public:
  explicit DfuSession(std::unique_ptr<UsbPipe> pipe) : pipe_(std::move(pipe)) {}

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

  std::mutex mutex_;  // one transfer at a time on this handle
  std::unique_ptr<UsbPipe> pipe_;
  std::uint8_t interfaceNumber_ = 0;  // learnt from the DFU descriptor or the selected interface
};

// The handles given out by STDFU_Open: a handle names a live session until STDFU_Close.
STDFU_HANDLE RegisterSession(std::shared_ptr<DfuSession> session);
std::shared_ptr<DfuSession> FindSession(STDFU_HANDLE handle);
bool ForgetSession(STDFU_HANDLE handle);

}  // namespace stdfu
