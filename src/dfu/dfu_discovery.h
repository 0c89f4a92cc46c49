#pragma once
// Finding the instrument in DFU mode.
#include <cstdint>

struct DfuDeviceIds {
  std::uint16_t idVendor;
  std::uint16_t idProduct;
  std::uint16_t bcdDevice;
};

// 1 when a usable DFU device was found, its descriptors read and its memory map built;
// 0 otherwise (it has told the user why).
int DiscoverDfuDevice();

// The ids of the device that the last successful discovery found.
DfuDeviceIds DiscoveredDfuDeviceIds();
