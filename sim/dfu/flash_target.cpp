/*
 * Turns a memory-layout string into a list of sectors with their own byte buffers, and reads and
 * changes those bytes by address. The constructor does all the parsing; afterwards the sector list
 * stays fixed and just the contents change. Read, Program and Store share ForEachChunk, which
 * splits a range at sector borders. These three check no access bits and report no gap, so a
 * caller asks Allows or Covers first.
 */
#include "flash_target.h"

#include <algorithm>
#include <stdexcept>

namespace dfu_sim {
namespace {

[[noreturn]] void Malformed(const std::string& layout, const char* why) {
  throw std::invalid_argument("memory layout \"" + layout + "\": " + why);
}

// Reads digits from pos and leaves pos on the first character that is not one. The limit is tested
// after each digit, so value is at most 0xFFFFFFFF before the next multiplication and cannot
// overflow 64 bits. No digit at all is an error.
std::uint64_t ReadNumber(const std::string& text, std::size_t& pos, int base) {
  std::size_t start = pos;
  std::uint64_t value = 0;
  while (pos < text.size()) {
    char c = text[pos];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull) Malformed(text, "number too large");
    ++pos;
  }
  if (pos == start) Malformed(text, "number expected");
  return value;
}

}  // namespace

FlashTarget::FlashTarget(const std::string& layout, std::uint8_t fill) : layout_(layout) {
  if (layout.empty() || layout[0] != '@') Malformed(layout, "must start with '@'");
  std::size_t slash = layout.find('/');
  if (slash == std::string::npos) Malformed(layout, "no region");
  name_ = layout.substr(1, slash - 1);
  std::size_t pos = slash;
  while (pos < layout.size()) {
    if (layout.compare(pos, 3, "/0x") != 0) Malformed(layout, "region must start with /0x");
    pos += 3;
    std::uint64_t address = ReadNumber(layout, pos, 16);
    if (pos >= layout.size() || layout[pos] != '/') Malformed(layout, "'/' expected after address");
    ++pos;
    for (;;) {
      std::uint64_t count = ReadNumber(layout, pos, 10);
      if (pos >= layout.size() || layout[pos] != '*') Malformed(layout, "'*' expected");
      ++pos;
      std::uint64_t size = ReadNumber(layout, pos, 10);
      if (pos < layout.size() && layout[pos] == 'K') { size *= 1024; ++pos; }
      else if (pos < layout.size() && layout[pos] == 'M') { size *= 1024 * 1024; ++pos; }
      else if (pos < layout.size() && layout[pos] == ' ') { ++pos; }
      if (pos >= layout.size() || layout[pos] < 'a' || layout[pos] > 'g') Malformed(layout, "attribute a..g expected");
      // The letter's distance from 'a' plus one gives the SectorAccess bits: 'a' is 1, readable;
      // 'e' is 5, readable and writable; 'g' is 7, all three.
      auto access = static_cast<std::uint8_t>(layout[pos] - 'a' + 1);
      ++pos;
      if (count == 0 || size == 0) Malformed(layout, "empty sector group");
      for (std::uint64_t i = 0; i < count; ++i) {
        // Tested before the product below: it holds size to 4 GiB, and with count under 2^32 the
        // product then fits in 64 bits. Both tests run before the first buffer of a group is
        // allocated.
        if (address + size > 0x100000000ull) Malformed(layout, "region past 4 GiB");
        if (count * size > 64ull * 1024 * 1024) Malformed(layout, "region too large to simulate");
        Sector sector;
        sector.start = static_cast<std::uint32_t>(address);
        sector.size = static_cast<std::uint32_t>(size);
        sector.access = access;
        sector.bytes.assign(static_cast<std::size_t>(size), fill);
        sectors_.push_back(std::move(sector));
        address += size;
      }
      if (pos < layout.size() && layout[pos] == ',') { ++pos; continue; }
      break;
    }
  }
  if (sectors_.empty()) Malformed(layout, "no sector");
}

const Sector* FlashTarget::Find(std::uint32_t address) const {
  // Subtracting start instead of adding size avoids wrapping for a sector that ends at 4 GiB,
  // where start + size would be 0 in 32 bits.
  for (const Sector& s : sectors_)
    if (address >= s.start && address - s.start < s.size) return &s;
  return nullptr;
}

Sector* FlashTarget::FindMutable(std::uint32_t address) {
  return const_cast<Sector*>(static_cast<const FlashTarget*>(this)->Find(address));
}

// Steps from sector to sector, so a range may span several if each has all the asked bits. A
// length of 0 is allowed anywhere. With access 0 the mask test cannot fail, which leaves the gap
// test that Covers needs.
bool FlashTarget::Allows(std::uint32_t address, std::uint32_t length, std::uint8_t access) const {
  std::uint64_t at = address;
  const std::uint64_t end = static_cast<std::uint64_t>(address) + length;
  while (at < end) {
    const Sector* s = Find(static_cast<std::uint32_t>(at));
    if (!s || (s->access & access) != access) return false;
    at = static_cast<std::uint64_t>(s->start) + s->size;
  }
  return true;
}

bool FlashTarget::Covers(std::uint32_t address, std::uint32_t length) const {
  return Allows(address, length, 0);
}

namespace {

// Visits the pieces of [address, address + length) sector by sector; stops at a gap.
template <typename Sectors, typename Visit>
void ForEachChunk(Sectors& sectors, std::uint32_t address, std::uint32_t length, Visit visit) {
  std::uint32_t done = 0;
  while (done < length) {
    const std::uint32_t at = address + done;
    bool found = false;
    for (auto& s : sectors) {
      if (at >= s.start && at - s.start < s.size) {
        const std::uint32_t offset = at - s.start;
        // A range of 100 bytes that begins 40 bytes before a sector's end is visited as 40 bytes,
        // then as 60 in the next sector, with done at 0 and 40.
        const std::uint32_t n = std::min(length - done, s.size - offset);
        visit(s, offset, done, n);
        done += n;
        found = true;
        break;
      }
    }
    if (!found) return;
  }
}

}  // namespace

std::vector<std::uint8_t> FlashTarget::Read(std::uint32_t address, std::uint32_t length) const {
  std::vector<std::uint8_t> out(length);
  ForEachChunk(sectors_, address, length, [&](const Sector& s, std::uint32_t offset, std::uint32_t done, std::uint32_t n) {
    std::copy_n(s.bytes.begin() + offset, n, out.begin() + done);
  });
  return out;
}

void FlashTarget::Program(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
  ForEachChunk(sectors_, address, length, [&](Sector& s, std::uint32_t offset, std::uint32_t done, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) s.bytes[offset + i] = static_cast<std::uint8_t>(s.bytes[offset + i] & data[done + i]);
  });
}

void FlashTarget::Store(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
  ForEachChunk(sectors_, address, length, [&](Sector& s, std::uint32_t offset, std::uint32_t done, std::uint32_t n) {
    std::copy_n(data + done, n, s.bytes.begin() + offset);
  });
}

void FlashTarget::Erase(const Sector& sector) {
  // Looks the sector up again by its start, since the parameter is const; it must therefore come
  // from this target. The result is 0xFF whatever fill the constructor was given.
  FindMutable(sector.start)->bytes.assign(sector.size, 0xFF);
}

}  // namespace dfu_sim
