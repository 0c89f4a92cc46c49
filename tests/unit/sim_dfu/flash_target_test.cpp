// The simulator's reading of memory-layout strings and its flash rules.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "flash_target.h"

namespace {

using dfu_sim::FlashTarget;

// A sector cut down to the fields the layout string decides, so whole lists compare with ==. In
// the cases below access is the letter's place in the alphabet: 'a' is 1, 'b' 2, 'e' 5, 'f' 6 and
// 'g' 7.
struct SectorShape {
  std::uint32_t start;
  std::uint32_t size;
  std::uint8_t access;
  bool operator==(const SectorShape& o) const { return start == o.start && size == o.size && access == o.access; }
};

std::vector<SectorShape> Shapes(const FlashTarget& t) {
  std::vector<SectorShape> out;
  for (const auto& s : t.Sectors()) out.push_back({s.start, s.size, s.access});
  return out;
}

struct LayoutCase {
  const char* layout;
  const char* name;
  std::vector<SectorShape> sectors;
};

TEST(FlashTargetLayout, SectorsFollowTheLayoutString) {
  // Groups in a region follow on from one another: 04*008Kg takes 4 * 0x2000 bytes from
  // 0x00400000, so the 32K group starts at 0x00408000. A further /0x... part starts again at its
  // own address. A blank or missing unit letter means bytes, and blanks at the end of the name are
  // kept.
  const std::vector<LayoutCase> cases = {
      {"@Program Flash  /0x00400000/04*008Kg,03*032Kg,04*256Kg", "Program Flash  ",
       {{0x00400000, 0x2000, 7}, {0x00402000, 0x2000, 7}, {0x00404000, 0x2000, 7}, {0x00406000, 0x2000, 7},
        {0x00408000, 0x8000, 7}, {0x00410000, 0x8000, 7}, {0x00418000, 0x8000, 7}, {0x00420000, 0x40000, 7},
        {0x00460000, 0x40000, 7}, {0x004A0000, 0x40000, 7}, {0x004E0000, 0x40000, 7}}},
      {"@Option Area  /0x20FF0000/01*032 e", "Option Area  ", {{0x20FF0000, 32, 5}}},
      {"@Two/0x1000/2*1Ka/0x30000000/1*1Mf", "Two",
       {{0x1000, 1024, 1}, {0x1400, 1024, 1}, {0x30000000, 0x100000, 6}}},
      {"@NoUnit/0x0/01*256b", "NoUnit", {{0, 256, 2}}},
  };
  for (const auto& c : cases) {
    FlashTarget t(c.layout, 0xFF);
    EXPECT_EQ(t.Name(), c.name) << c.layout;
    EXPECT_EQ(Shapes(t), c.sectors) << c.layout;
  }
}

TEST(FlashTargetLayout, MalformedStringsAreRefused) {
  // In the 4 GiB case the first 1 KiB sector ends exactly at 0x100000000, so it is the second one
  // that no longer fits.
  const char* bad[] = {
      "",
      "Internal/0x0/1*1Kg",           // no '@'
      "@Name",                        // no region
      "@Name/0400/1*1Kg",             // address without 0x
      "@Name/0x0/1*1Kh",              // attribute past 'g'
      "@Name/0x0/1*1K",               // no attribute
      "@Name/0x0/0*1Kg",              // empty group
      "@Name/0x0/1x1Kg",              // no '*'
      "@Name/0xFFFFFC00/2*1Kg",       // past 4 GiB
      "@Name/0x0/1*1Kg,",             // dangling comma
      "@Name/0x0/99999999999*1Kg",    // number too large
  };
  for (const char* layout : bad) EXPECT_THROW(FlashTarget(layout, 0xFF), std::invalid_argument) << layout;
}

TEST(FlashTargetContent, ProgrammingClearsBitsOnlyAndEraseRestoresOnes) {
  FlashTarget t("@T/0x100/2*16 g", 0xFF);
  const std::vector<std::uint8_t> old = {0x0F, 0xF0, 0x33, 0xFF};
  t.Store(0x10E, old.data(), 4);  // crosses the sector boundary at 0x110
  // The result of Program is old AND new: 0xF0 & 0x0F gives 0x00, 0x33 & 0x55 gives 0x11, and 0xFF
  // leaves 0x0F as it was.
  const std::vector<std::uint8_t> fresh = {0xFF, 0x0F, 0x55, 0x00};
  t.Program(0x10E, fresh.data(), 4);
  EXPECT_EQ(t.Read(0x10E, 4), (std::vector<std::uint8_t>{0x0F, 0x00, 0x11, 0x00}));
  // Erase takes the sector that Find returns, 0x110 to 0x11F, so the two bytes below 0x110 keep
  // their values.
  t.Erase(*t.Find(0x110));
  EXPECT_EQ(t.Read(0x10E, 4), (std::vector<std::uint8_t>{0x0F, 0x00, 0xFF, 0xFF}));
}

TEST(FlashTargetContent, RangeChecksFollowSectorsAndTheirAccess) {
  FlashTarget t("@T/0x100/1*16 a,1*16 g/0x200/1*16 g", 0xFF);
  EXPECT_TRUE(t.Covers(0x100, 32));
  EXPECT_FALSE(t.Covers(0x100, 33));  // a gap follows 0x120
  EXPECT_FALSE(t.Covers(0xFF, 2));
  EXPECT_TRUE(t.Allows(0x110, 16, dfu_sim::kWritable | dfu_sim::kErasable));
  // 0x10F is the last byte of the read-only 'a' sector and 0x110 the first of the 'g' sector; one
  // sector without the asked access refuses the whole range.
  EXPECT_FALSE(t.Allows(0x10F, 2, dfu_sim::kWritable));
  EXPECT_TRUE(t.Allows(0x100, 32, dfu_sim::kReadable));
  EXPECT_EQ(t.Find(0x120), nullptr);
  EXPECT_EQ(t.Find(0x20F)->start, 0x200u);
}

}  // namespace
