#pragma once
// One memory target of the simulated boot loader (one alternate setting): the sectors its
// memory-layout string describes, and their content.
#include <cstdint>
#include <string>
#include <vector>

namespace dfu_sim {

// Sector access bits: the three low bits of the layout's attribute letter.
enum SectorAccess : std::uint8_t { kReadable = 1, kErasable = 2, kWritable = 4 };

struct Sector {
  std::uint32_t start = 0;
  std::uint32_t size = 0;
  std::uint8_t access = 0;  // SectorAccess bits
  std::vector<std::uint8_t> bytes;
};

class FlashTarget {
 public:
  // Parses "@Name /0xADDR/NN*SSSua,..." (further regions: another "/0xADDR/..."). Every
  // sector starts filled with `fill`. Throws std::invalid_argument on a malformed string.
  FlashTarget(const std::string& layout, std::uint8_t fill);

  const std::string& Layout() const { return layout_; }
  const std::string& Name() const { return name_; }
  const std::vector<Sector>& Sectors() const { return sectors_; }
  std::uint32_t FirstAddress() const { return sectors_.front().start; }

  // The sector that holds `address`, or nullptr.
  const Sector* Find(std::uint32_t address) const;
  // True when every byte of [address, address + length) lies in sectors with all `access` bits.
  bool Allows(std::uint32_t address, std::uint32_t length, std::uint8_t access) const;
  // True when every byte of the range lies in some sector.
  bool Covers(std::uint32_t address, std::uint32_t length) const;

  // Copies out [address, address + length); the range must be covered (see Covers).
  std::vector<std::uint8_t> Read(std::uint32_t address, std::uint32_t length) const;
  // Flash programming can only clear bits: each byte becomes old & new.
  void Program(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
  // Sets bytes as they are (a test preloading old firmware), ignoring the flash rules.
  void Store(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
  void Erase(const Sector& sector);

 private:
  Sector* FindMutable(std::uint32_t address);

  std::string layout_;
  std::string name_;
  std::vector<Sector> sectors_;
};

}  // namespace dfu_sim
