// The memory-layout strings of DfuSe devices: names, regions, groups, units and attribute
// letters, and the texts that must not parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dfuse/memory_layout.h"

namespace {

struct Group {
  std::uint32_t count;
  std::uint32_t size;
  std::uint8_t attributes;
};

struct Region {
  std::uint32_t start;
  std::vector<Group> groups;
};

struct GoodCase {
  const char* text;
  const char* name;
  std::vector<Region> regions;
};

}  // namespace

TEST(MemoryLayout, ParsesWellFormedTexts) {
  const GoodCase cases[] = {
      {"@Program Flash  /0x00400000/04*008Kg,03*032Kg,04*256Kg",
       "Program Flash  ",
       {{0x00400000, {{4, 8192, 7}, {3, 32768, 7}, {4, 262144, 7}}}}},
      {"@Option Area  /0x20FF0000/01*032 e", "Option Area  ", {{0x20FF0000, {{1, 32, 5}}}}},
      {"@Two/0x00400000/2*1Ka/0x30000000/3*2Mb,1*7 c",
       "Two",
       {{0x00400000, {{2, 1024, 1}}}, {0x30000000, {{3, 2 * 1048576, 2}, {1, 7, 3}}}}},
      {"@Letters/0x0/1*1 a,1*1 b,1*1 c,1*1 d,1*1 e,1*1 f,1*1 g",
       "Letters",
       {{0, {{1, 1, 1}, {1, 1, 2}, {1, 1, 3}, {1, 1, 4}, {1, 1, 5}, {1, 1, 6}, {1, 1, 7}}}}},
      {"@/0XABCDEF00/1*256 g/", "", {{0xABCDEF00, {{1, 256, 7}}}}},
      {"@Top/0xFFFFFF00/1*256 g", "Top", {{0xFFFFFF00, {{1, 256, 7}}}}},
      {"@Adjacent/0x100/1*256 g/0x200/1*1Kg", "Adjacent", {{0x100, {{1, 256, 7}}}, {0x200, {{1, 1024, 7}}}}},
      {"@Whole/0x0/4*1024Mg", "Whole", {{0, {{4, 1024u * 1048576u, 7}}}}},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.text);
    MemoryLayout layout;
    ASSERT_TRUE(ParseMemoryLayout(c.text, layout));
    EXPECT_EQ(layout.name, c.name);
    ASSERT_EQ(layout.regions.size(), c.regions.size());
    for (std::size_t r = 0; r < c.regions.size(); ++r) {
      EXPECT_EQ(layout.regions[r].start, c.regions[r].start);
      ASSERT_EQ(layout.regions[r].groups.size(), c.regions[r].groups.size());
      for (std::size_t g = 0; g < c.regions[r].groups.size(); ++g) {
        EXPECT_EQ(layout.regions[r].groups[g].count, c.regions[r].groups[g].count);
        EXPECT_EQ(layout.regions[r].groups[g].size, c.regions[r].groups[g].size);
        EXPECT_EQ(layout.regions[r].groups[g].attributes, c.regions[r].groups[g].attributes);
      }
    }
  }
}

TEST(MemoryLayout, RefusesMalformedTexts) {
  const char* const cases[] = {
      "",
      "Program Flash /0x00400000/04*008Kg",    // no '@'
      "@Program Flash",                        // no region
      "@Flash/",                               // no region after the name
      "@Flash/0x00400000",                     // no groups
      "@Flash/0x00400000/",                    // no groups
      "@Flash/00400000/04*008Kg",              // address without 0x
      "@Flash/0x/04*008Kg",                    // no hex digits
      "@Flash/0x1G/04*008Kg",                  // bad hex digit
      "@Flash/0x123456789/1*1Kg",              // address wider than 32 bits
      "@Flash/0x00400000/04008Kg",             // no '*'
      "@Flash/0x00400000/*008Kg",              // no count
      "@Flash/0x00400000/04*Kg",               // no size
      "@Flash/0x00400000/04*008g",             // no unit
      "@Flash/0x00400000/04*008Bg",            // unknown unit
      "@Flash/0x00400000/04*008K",             // no attribute letter
      "@Flash/0x00400000/04*008Kh",            // attribute letter past 'g'
      "@Flash/0x00400000/04*008KG",            // upper-case attribute letter
      "@Flash/0x00400000/04*008Kg,",           // dangling comma
      "@Flash/0x00400000/04*008Kg,,03*032Kg",  // empty group
      "@Flash/0x00400000/04*008Kg 03*032Kg",   // no comma
      "@Flash/0x00400000/04*008Kg//0x0/1*1Kg", // empty region
      "@Flash/0x00400000/04*008Kg/x",          // garbage after
      "@Flash/0x00400000/0*008Kg",             // no sectors
      "@Flash/0x00400000/04*000Kg",            // empty sectors
      "@Flash/0x00400000/99999999999*1Kg",     // count wider than 32 bits
      "@Flash/0x00400000/1*4096Mg",            // sector of 4 GiB
      "@Flash/0xFFFFFF00/2*256 g",             // past the top of the address space
      "@Flash/0x0/5*1024Mg",                   // more than the address space
      "@Over/0x100/2*256 g/0x200/1*1Kg",       // regions overlap
      "@Over/0x200/1*1Kg/0x100/2*256 g",       // regions overlap, given in reverse order
      // Four groups of 2^62 bytes each: their sum wraps around 64 bits to nothing.
      "@Wrap/0x0/2147483648*2048Mg,2147483648*2048Mg,2147483648*2048Mg,2147483648*2048Mg",
      "@Wrap/0x100/4294967295*4095Mg,4294967295*4095Mg,1*1Kg",
      "@Big/0x0/1*4096Mg",                     // one sector of 2^32 bytes
      "@Same/0x100/1*1Kg/0x100/1*1Kg",         // the same region twice
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    MemoryLayout layout;
    layout.name = "untouched";
    EXPECT_FALSE(ParseMemoryLayout(text, layout));
    EXPECT_EQ(layout.name, "untouched");
  }
}

TEST(MemoryLayout, FindsTheSectorOfAnAddress) {
  MemoryLayout layout;
  ASSERT_TRUE(ParseMemoryLayout("@F/0x00400000/04*008Kg,01*032Ka/0x30000000/2*1Kb", layout));
  struct Case {
    std::uint32_t address;
    bool found;
    Sector sector;
  };
  const Case cases[] = {
      {0x003FFFFF, false, {}},
      {0x00400000, true, {0x00400000, 8192, 7}},
      {0x00401FFF, true, {0x00400000, 8192, 7}},
      {0x00402000, true, {0x00402000, 8192, 7}},
      {0x00407FFF, true, {0x00406000, 8192, 7}},
      {0x00408000, true, {0x00408000, 32768, 1}},
      {0x0040FFFF, true, {0x00408000, 32768, 1}},
      {0x00410000, false, {}},
      {0x30000000, true, {0x30000000, 1024, 2}},
      {0x300007FF, true, {0x30000400, 1024, 2}},
      {0x30000800, false, {}},
      {0xFFFFFFFF, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Sector sector;
    ASSERT_EQ(FindSector(layout, c.address, sector), c.found);
    if (!c.found) continue;
    EXPECT_EQ(sector.start, c.sector.start);
    EXPECT_EQ(sector.size, c.sector.size);
    EXPECT_EQ(sector.attributes, c.sector.attributes);
  }
}
