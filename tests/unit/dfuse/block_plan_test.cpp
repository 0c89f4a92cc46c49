// The blocks of one element: block numbers, address pointers and lengths for transfer sizes
// up to, at and beyond what one control transfer carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dfuse/block_plan.h"

namespace {

constexpr std::uint32_t kMax = 4096;
constexpr std::uint32_t kAt = 0x00400000;

// "P@address" for a pointer set before the block, then "block:address+length".
std::string Text(const std::vector<DataBlock>& blocks) {
  std::string text;
  char piece[64];
  for (const DataBlock& b : blocks) {
    if (b.setsPointer) {
      std::snprintf(piece, sizeof piece, "P@%X ", b.address);
      text += piece;
    }
    std::snprintf(piece, sizeof piece, "%u:%X+%u ", b.block, b.address, b.length);
    text += piece;
  }
  return text;
}

TEST(BlockPlan, BlocksLandWhereTheDevicesArithmeticPutsThem) {
  const struct {
    const char* what;
    std::size_t size;
    std::uint32_t transferSize;
    const char* expected;
  } cases[] = {
      {"blocks of the transfer size, one pointer", 5000, 2048, "P@400000 2:400000+2048 3:400800+2048 4:401000+904 "},
      {"a transfer size of exactly one control transfer", 8192, 4096, "P@400000 2:400000+4096 3:401000+4096 "},
      {"a larger transfer size: a pointer before every block", 10000, 8192,
       "P@400000 2:400000+4096 P@401000 2:401000+4096 P@402000 2:402000+1808 "},
      {"the largest transfer size a device can advertise", 4097, 0xFFFF, "P@400000 2:400000+4096 P@401000 2:401000+1 "},
      {"a single byte", 1, 2048, "P@400000 2:400000+1 "},
      {"no data", 0, 2048, ""},
      {"a transfer size of 0", 100, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Text(PlanDataBlocks(kAt, c.size, c.transferSize, kMax)), c.expected);
  }
}

TEST(BlockPlan, ARunEndsWhereBlock0xFFFFHasGone) {
  const std::size_t size = (0xFFFEu + 1) * 16;  // one block more than a run can number
  const std::vector<DataBlock> blocks = PlanDataBlocks(kAt, size, 16, kMax);
  ASSERT_EQ(blocks.size(), 0xFFFFu);
  EXPECT_TRUE(blocks.front().setsPointer);
  EXPECT_EQ(blocks[0xFFFD].block, 0xFFFF);
  EXPECT_FALSE(blocks[0xFFFD].setsPointer);
  EXPECT_TRUE(blocks.back().setsPointer);
  EXPECT_EQ(blocks.back().block, 2);
  EXPECT_EQ(blocks.back().address, kAt + 0xFFFEu * 16);
}

// Whatever the sizes, the blocks cover the data once, in order, each at most one control
// transfer long and each where the device puts it.
TEST(BlockPlan, BlocksCoverTheDataOnceAndLandWhereTheyBelong) {
  for (std::uint32_t transferSize : {1u, 100u, 2048u, 4096u, 4097u, 6000u, 8192u, 0xFFFFu}) {
    for (std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{70001}}) {
      SCOPED_TRACE(std::to_string(transferSize) + " " + std::to_string(size));
      std::uint64_t pointer = 0, next = kAt;
      for (const DataBlock& b : PlanDataBlocks(kAt, size, transferSize, kMax)) {
        if (b.setsPointer) pointer = b.address;
        ASSERT_GE(b.block, 2);
        EXPECT_EQ(pointer + static_cast<std::uint64_t>(b.block - 2) * transferSize, b.address);
        EXPECT_EQ(b.address, next);
        EXPECT_EQ(b.offset, next - kAt);
        EXPECT_LE(b.length, std::min(transferSize, kMax));
        EXPECT_GT(b.length, 0u);
        next = b.address + b.length;
      }
      EXPECT_EQ(next, kAt + size);
    }
  }
}

}  // namespace
