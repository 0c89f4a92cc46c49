// The serial write limit: derived from the line rate, never shorter than the bytes' own time.
#include <gtest/gtest.h>

#include "link/write_limit.h"

namespace {

TEST(WriteLimit, FollowsTheLineRate) {
  struct Case {
    std::uint32_t baud;
    std::uint32_t perByteMs;
  };
  // 115200 baud: 0.087 ms a byte, four times that rounded up to a whole millisecond.
  for (const Case c : {Case{115200, 1}, Case{921600, 1}, Case{9600, 5}, Case{1200, 34}, Case{0, 1}}) {
    const WriteLimit limit = SerialWriteLimit(c.baud);
    EXPECT_EQ(limit.perByteMs, c.perByteMs) << c.baud;
    EXPECT_EQ(limit.constantMs, 500u) << c.baud;
  }
}

TEST(WriteLimit, AWholeBlockGetsWellOverItsLineTime) {
  struct Case {
    std::uint32_t baud;
    std::uint32_t count;
    std::uint32_t ms;
  };
  for (const Case c : {Case{115200, 4096, 4596}, Case{115200, 6, 506}, Case{115200, 0, 500}, Case{9600, 4096, 20980}}) {
    const std::uint32_t ms = WriteLimitMs(SerialWriteLimit(c.baud), c.count);
    EXPECT_EQ(ms, c.ms) << c.baud << " " << c.count;
    // At least four times the bytes' time on the line (ten bits a byte).
    if (c.baud != 0) {
      EXPECT_GE(ms, 4.0 * c.count * 10 * 1000 / c.baud) << c.baud << " " << c.count;
    }
  }
  EXPECT_EQ(WriteLimitMs(WriteLimit{0xFFFFFFFFu, 1}, 0xFFFFFFFFu), 0xFFFFFFFEu);
}

}  // namespace
