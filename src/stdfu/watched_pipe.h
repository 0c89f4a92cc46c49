#pragma once
// The pipe of a shared session, watched: a transfer that finds the device gone marks the
// pipe gone (a device back on the bus is a new device, which a fresh open reaches through a
// pipe of its own), and a closed pipe answers every later transfer as a gone device.
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "stdfu/usb_pipe.h"

namespace stdfu {

class WatchedPipe : public UsbPipe {
 public:
  explicit WatchedPipe(std::unique_ptr<UsbPipe> inner) : inner_(std::move(inner)) {}

  PipeResult Control(const SetupPacket& setup, std::vector<std::uint8_t>& data) override {
    return Watch(inner_ ? inner_->Control(setup, data) : PipeResult::kGone);
  }
  PipeResult GetDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t language, std::uint16_t maxLength,
                           std::vector<std::uint8_t>& out) override {
    return Watch(inner_ ? inner_->GetDescriptor(type, index, language, maxLength, out) : PipeResult::kGone);
  }
  PipeResult SelectAlternate(std::uint8_t interfaceNumber, std::uint8_t alternate) override {
    return Watch(inner_ ? inner_->SelectAlternate(interfaceNumber, alternate) : PipeResult::kGone);
  }
  PipeResult InterfaceDescriptor(std::uint8_t interfaceNumber, std::uint8_t alternate,
                                 std::vector<std::uint8_t>& out) override {
    return Watch(inner_ ? inner_->InterfaceDescriptor(interfaceNumber, alternate, out) : PipeResult::kGone);
  }

  // Releases the device. The caller serialises this with the transfers.
  void Close() {
    inner_.reset();
    gone_ = true;
  }
  bool Gone() const { return gone_; }

 private:
  PipeResult Watch(PipeResult result) {
    if (result == PipeResult::kGone) gone_ = true;
    return result;
  }

  std::unique_ptr<UsbPipe> inner_;
  std::atomic<bool> gone_{false};
};

}  // namespace stdfu
