#pragma once
// The DfuSe file format: a prefix, one target prefix with its elements per image, and a
// suffix with the device numbers, the DFU version and a CRC. Pure functions over bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dfuse/dfuse_image_data.h"

struct DfuFileContents {
  std::uint16_t bcdDevice = 0;
  std::uint16_t idProduct = 0;
  std::uint16_t idVendor = 0;
  std::vector<DfuImageData> images;
};

// Checks every field and every size against the bytes before using it. Returns
// DFUSE_NOERROR and fills `contents`, DFUSE_FILE_INVALID for anything malformed, or
// DFUSE_MEMORY.
std::uint32_t ParseDfuFile(const std::uint8_t* bytes, std::size_t size, DfuFileContents& contents);
