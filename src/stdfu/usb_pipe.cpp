#include "stdfu/usb_pipe.h"

#include "stdfu/dfu_descriptors.h"

namespace stdfu {
namespace {
constexpr std::uint8_t kStandardIn = 0x80;
constexpr std::uint8_t kStandardInterfaceOut = 0x01;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kSetInterface = 11;
}  // namespace

PipeResult UsbPipe::GetDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t language,
                                  std::uint16_t maxLength, std::vector<std::uint8_t>& out) {
  SetupPacket setup;
  setup.requestType = kStandardIn;
  setup.request = kGetDescriptor;
  setup.value = static_cast<std::uint16_t>(type << 8 | index);
  setup.index = language;
  setup.length = maxLength;
  return Control(setup, out);
}

PipeResult UsbPipe::SelectAlternate(std::uint8_t interfaceNumber, std::uint8_t alternate) {
  SetupPacket setup;
  setup.requestType = kStandardInterfaceOut;
  setup.request = kSetInterface;
  setup.value = alternate;
  setup.index = interfaceNumber;
  std::vector<std::uint8_t> none;
  return Control(setup, none);
}

PipeResult UsbPipe::InterfaceDescriptor(std::uint8_t interfaceNumber, std::uint8_t alternate,
                                        std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> configuration;
  PipeResult r = ConfigurationDescriptor(configuration);
  if (r != PipeResult::kOk) return r;
  auto found = FindInterfaceDescriptor(configuration, interfaceNumber, alternate);
  if (!found) return PipeResult::kStall;
  out.assign(found->begin(), found->end());
  return PipeResult::kOk;
}

PipeResult UsbPipe::ConfigurationDescriptor(std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> head;
  PipeResult r = GetDescriptor(kDescriptorConfiguration, 0, 0, 9, head);
  if (r != PipeResult::kOk) return r;
  if (head.size() < 4 || head[1] != kDescriptorConfiguration) return PipeResult::kFailed;
  const auto total = static_cast<std::uint16_t>(head[2] | head[3] << 8);
  if (total < 9) return PipeResult::kFailed;
  return GetDescriptor(kDescriptorConfiguration, 0, 0, total, out);
}

}  // namespace stdfu
