#pragma once
// The memory-layout text that a DfuSe device gives as the string of each alternate setting:
//   @Program Flash  /0x00400000/04*008Kg,03*032Kg,04*256Kg/0x00600000/...
// a name, then regions, each a start address and groups of equal sectors. Sectors stay
// grouped (count, size, attributes) so that a text cannot make the map large.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr std::uint8_t SECTOR_READABLE = 1;
constexpr std::uint8_t SECTOR_ERASABLE = 2;
constexpr std::uint8_t SECTOR_WRITABLE = 4;

struct SectorGroup {
  std::uint32_t count = 0;
  std::uint32_t size = 0;        // bytes
  std::uint8_t attributes = 0;   // SECTOR_* bits
};

struct MemoryRegion {
  std::uint32_t start = 0;
  std::vector<SectorGroup> groups;
};

struct MemoryLayout {
  std::string name;  // between '@' and the first '/', trailing blanks included
  std::vector<MemoryRegion> regions;
};

struct Sector {
  std::uint32_t start = 0;
  std::uint32_t size = 0;
  std::uint8_t attributes = 0;
};

// True when `text` is a well-formed layout: at least one region with at least one group,
// every count and size above zero, no region past the top of the 32-bit address space and
// no two regions overlapping. `layout` is filled only on success.
bool ParseMemoryLayout(std::string_view text, MemoryLayout& layout);

// The sector that holds `address`; false when no region covers it.
bool FindSector(const MemoryLayout& layout, std::uint32_t address, Sector& sector);
