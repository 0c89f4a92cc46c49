#include "dfuse/memory_layout.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::uint64_t kAddressSpace = 0x100000000ull;

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  bool Take(char c) {
    if (Peek() != c || AtEnd()) return false;
    ++pos_;
    return true;
  }
  std::string_view Until(char c) {
    const std::size_t end = std::min(text_.find(c, pos_), text_.size());
    std::string_view piece = text_.substr(pos_, end - pos_);
    pos_ = end;
    return piece;
  }
  // A decimal number of at least one digit that fits 32 bits.
  bool Decimal(std::uint32_t& value) {
    std::uint64_t v = 0;
    const std::size_t begin = pos_;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      v = v * 10 + static_cast<std::uint64_t>(Peek() - '0');
      if (v > 0xFFFFFFFFull) return false;
      ++pos_;
    }
    value = static_cast<std::uint32_t>(v);
    return pos_ > begin;
  }
  // "0x" and one to eight hex digits.
  bool Hex(std::uint32_t& value) {
    if (!Take('0') || !(Take('x') || Take('X'))) return false;
    std::uint64_t v = 0;
    const std::size_t begin = pos_;
    while (!AtEnd()) {
      const char c = Peek();
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) break;
      v = v * 16 + static_cast<std::uint64_t>(digit);
      if (v > 0xFFFFFFFFull) return false;
      ++pos_;
    }
    value = static_cast<std::uint32_t>(v);
    return pos_ > begin;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool ParseGroup(Cursor& cursor, SectorGroup& group) {
  std::uint32_t size = 0;
  if (!cursor.Decimal(group.count) || !cursor.Take('*') || !cursor.Decimal(size)) return false;
  std::uint64_t unit = 0;
  if (cursor.Take(' ')) unit = 1;
  else if (cursor.Take('K')) unit = 1024;
  else if (cursor.Take('M')) unit = 1024 * 1024;
  else return false;
  const char letter = cursor.Peek();
  if (letter < 'a' || letter > 'g' || !cursor.Take(letter)) return false;
  const std::uint64_t bytes = static_cast<std::uint64_t>(size) * unit;
  if (group.count == 0 || bytes == 0 || bytes > 0xFFFFFFFFull) return false;
  group.size = static_cast<std::uint32_t>(bytes);
  group.attributes = static_cast<std::uint8_t>(letter - 'a' + 1);
  return true;
}

// The region's end, or just past the address space once a group reaches beyond it: each
// group is below 2^64 bytes, but the sum of a few would wrap around and look small.
std::uint64_t RegionEnd(const MemoryRegion& region) {
  std::uint64_t end = region.start;
  for (const SectorGroup& group : region.groups) {
    end += static_cast<std::uint64_t>(group.count) * group.size;
    if (end > kAddressSpace) return kAddressSpace + 1;
  }
  return end;
}

bool RegionsApart(std::vector<MemoryRegion> regions) {
  std::sort(regions.begin(), regions.end(),
            [](const MemoryRegion& a, const MemoryRegion& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < regions.size(); ++i) {
    if (RegionEnd(regions[i - 1]) > regions[i].start) return false;
  }
  return true;
}

}  // namespace

bool ParseMemoryLayout(std::string_view text, MemoryLayout& layout) {
  Cursor cursor(text);
  MemoryLayout parsed;
  if (!cursor.Take('@')) return false;
  parsed.name = std::string(cursor.Until('/'));
  if (!cursor.Take('/')) return false;
  // Regions: "0x<start>/" then groups; a further "/0x" starts the next region. A single
  // slash at the very end is tolerated.
  do {
    MemoryRegion region;
    if (!cursor.Hex(region.start) || !cursor.Take('/')) return false;
    do {
      SectorGroup group;
      if (!ParseGroup(cursor, group)) return false;
      region.groups.push_back(group);
    } while (cursor.Take(','));
    if (RegionEnd(region) > kAddressSpace) return false;
    parsed.regions.push_back(std::move(region));
  } while (cursor.Take('/') && !cursor.AtEnd());
  if (!cursor.AtEnd() || !RegionsApart(parsed.regions)) return false;
  layout = std::move(parsed);
  return true;
}

bool FindSector(const MemoryLayout& layout, std::uint32_t address, Sector& sector) {
  for (const MemoryRegion& region : layout.regions) {
    if (address < region.start) continue;
    std::uint64_t groupStart = region.start;
    for (const SectorGroup& group : region.groups) {
      const std::uint64_t groupEnd = groupStart + static_cast<std::uint64_t>(group.count) * group.size;
      if (address < groupEnd) {
        const std::uint64_t index = (address - groupStart) / group.size;
        sector.start = static_cast<std::uint32_t>(groupStart + index * group.size);
        sector.size = group.size;
        sector.attributes = group.attributes;
        return true;
      }
      groupStart = groupEnd;
    }
  }
  return false;
}
