#pragma once
// One target of a device's memory map: an alternate setting of the DFU interface and the
// memory its layout text describes.
#include <cstdint>

#include "dfuse/memory_layout.h"

struct DfuMappingTarget {
  std::uint8_t alternate = 0;
  MemoryLayout layout;
};
