#pragma once
// Reading the DFU parts out of USB descriptors. Every length in a descriptor is untrusted.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stdfu {

constexpr std::uint8_t kDescriptorDevice = 1;
constexpr std::uint8_t kDescriptorConfiguration = 2;
constexpr std::uint8_t kDescriptorString = 3;
constexpr std::uint8_t kDescriptorInterface = 4;
constexpr std::uint8_t kDescriptorDfuFunctional = 0x21;

struct DfuInterface {
  std::uint8_t interfaceNumber = 0;
  std::uint32_t alternates = 0;
  std::array<std::uint8_t, 9> functional{};
};

// The first interface of class 0xFE subclass 1 (DFU), how many alternate settings it has,
// and the DFU functional descriptor that follows it.
std::optional<DfuInterface> FindDfuInterface(const std::vector<std::uint8_t>& configuration);

// The interface descriptor of (interface, alternate) inside a configuration descriptor.
std::optional<std::array<std::uint8_t, 9>> FindInterfaceDescriptor(const std::vector<std::uint8_t>& configuration,
                                                                   std::uint8_t interfaceNumber,
                                                                   std::uint8_t alternate);

// The text of a string descriptor: UTF-16LE code units up to 0xFF become that byte, others '?'.
// Nothing when the descriptor is malformed.
std::optional<std::string> StringDescriptorText(const std::vector<std::uint8_t>& descriptor);

}  // namespace stdfu
