#pragma once
// The USB descriptors of the simulated boot loader, built once from its configuration.
#include <cstdint>
#include <optional>
#include <vector>

#include "boot_loader.h"

namespace dfu_sim {

struct Descriptors {
  std::vector<std::uint8_t> device;         // 18 bytes
  std::vector<std::uint8_t> configuration;  // configuration, one interface per alternate, functional
  std::vector<std::vector<std::uint8_t>> strings;  // index 0: language list

  // The descriptor GET_DESCRIPTOR asks for, or nothing (the device stalls).
  std::optional<std::vector<std::uint8_t>> Get(std::uint8_t type, std::uint8_t index) const;
};

// String indexes: 1 manufacturer, 2 product, 3 serial number, 4 + n the layout of alternate n.
Descriptors BuildDescriptors(const Config& config);

}  // namespace dfu_sim
