#pragma once
// A kit image and its preparation for an operation against one target of the memory map.
#include <cstdint>
#include <vector>

#include "dfuse/dfuse_codes.h"
#include "dfuse/dfuse_image_data.h"
#include "dfuse/mapping_target.h"

struct DfuImageObject {
  DfuImageData data;
  std::int32_t preparedFor = -1;  // the operation code it was last prepared for, -1 none
  std::uint32_t prepareResult = DFUSE_IMAGE_NOT_PREPARED;
  std::vector<Sector> eraseSectors;  // ERASE: the sectors to erase, ascending
  // UPGRADE: one flag per element: read back and compared after the write, because the
  // erase pass of the same image erased its sector and the sector is readable. A sector the
  // erase pass leaves alone may keep other data under the written 0xFF, so it is not compared.
  std::vector<bool> readBack;
  std::uint32_t leaveAddress = 0;    // RETURN: where the device is sent when it leaves
};

// Rebuilds `image` for `operation` (see DfuImage_Prepare). On failure the image's content
// is left as it was and it is marked unprepared with the failing code.
std::uint32_t PrepareImage(DfuImageObject& image, const DfuMappingTarget& target, std::int32_t operation,
                           bool skipBlank);
