#pragma once
// What WinUSB keeps of a device's configuration descriptor for one interface handle: the
// interface the handle stands for (the first one in the descriptor) and the 9-byte interface
// descriptor of each of its alternate settings, in order. Portable: no Windows header.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace fake_winusb {

using InterfaceDescriptor = std::array<std::uint8_t, 9>;

struct InterfaceSettings {
  std::uint8_t number = 0;
  std::vector<InterfaceDescriptor> alternates;
};

// Nothing when the descriptor holds no interface or a descriptor runs past its end.
std::optional<InterfaceSettings> FirstInterfaceSettings(const std::vector<std::uint8_t>& configuration);

}  // namespace fake_winusb
