// Any text given to the memory-layout parser, and sector look-ups and an image preparation
// against every layout it accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dfuse/dfu_operation_record.h"
#include "dfuse/image_prepare.h"
#include "dfuse/memory_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DfuMappingTarget target;
  if (!ParseMemoryLayout(std::string_view(reinterpret_cast<const char*>(data), size), target.layout)) return 0;
  Sector sector;
  for (const MemoryRegion& region : target.layout.regions) {
    FindSector(target.layout, region.start, sector);
    FindSector(target.layout, region.start - 1, sector);
    FindSector(target.layout, region.start + 0x12345u, sector);
  }
  DfuImageObject image;
  image.data.elements.push_back(DfuElement{target.layout.regions.front().start, std::vector<std::uint8_t>(300, 0x5A)});
  DfuImageObject copy = image;
  PrepareImage(image, target, DFU_OP_ERASE, false);
  PrepareImage(copy, target, DFU_OP_UPGRADE, true);
  return 0;
}
