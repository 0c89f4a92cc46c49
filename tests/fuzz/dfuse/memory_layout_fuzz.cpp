// Any text given to the memory-layout parser, and sector look-ups and an image preparation
// against every layout it accepts. Oracle: an accepted layout has every region end within
// the 32-bit address space and no two regions overlapping.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "dfuse/dfu_operation_record.h"
#include "dfuse/image_prepare.h"
#include "dfuse/memory_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DfuMappingTarget target;
  if (!ParseMemoryLayout(std::string_view(reinterpret_cast<const char*>(data), size), target.layout)) return 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (const MemoryRegion& region : target.layout.regions) {
    std::uint64_t end = region.start;
    for (const SectorGroup& group : region.groups) {
      // A group's bytes fit 64 bits; stop adding once past the top so the sum cannot wrap.
      end += static_cast<std::uint64_t>(group.count) * group.size;
      if (end > 0x100000000ull) std::abort();
    }
    spans.emplace_back(region.start, end);
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i - 1].second > spans[i].first) std::abort();
  }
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
