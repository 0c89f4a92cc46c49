// Time on the simulated serial line.
#include <gtest/gtest.h>

#include "serial_line.h"

namespace {

using sim::Clock;
using Ms = std::chrono::duration<double, std::milli>;

const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);

Clock::time_point At(double ms) { return t0 + std::chrono::duration_cast<Clock::duration>(Ms(ms)); }
double MsOf(Clock::time_point t) { return Ms(t - t0).count(); }

TEST(SimSerialLine, ByteTimes) {
  EXPECT_NEAR(Ms(sim::ByteTime(115200, 1)).count(), 0.0868, 0.0001);
  EXPECT_NEAR(Ms(sim::ByteTime(9600, 1)).count(), 1.0417, 0.0001);
  EXPECT_NEAR(Ms(sim::ByteTime(115200, 4)).count(), 0.0217, 0.0001);
  EXPECT_EQ(sim::ByteTime(115200, 0).count(), 0);
  EXPECT_EQ(sim::ByteTime(0, 1).count(), 0);
}

TEST(SimSerialLine, InputBytesArriveOneAfterAnother) {
  sim::LineInput line;
  const sim::Duration oneMs(0.001);
  line.Append("abc", 3, At(0), oneMs);
  line.Append("de", 2, At(1), oneMs);   // the line is still busy: queued behind
  line.Append("f", 1, At(100), oneMs);  // the line was idle: starts at once
  EXPECT_EQ(line.Bytes(), "abcdef");
  const double expected[] = {1, 2, 3, 4, 5, 101};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(MsOf(line.ArrivalOf(i)), expected[i], 1e-6) << i;
  line.Consume(4);
  EXPECT_EQ(line.Bytes(), "ef");
  EXPECT_NEAR(MsOf(line.ArrivalOf(0)), 5, 1e-6);
  EXPECT_NEAR(MsOf(line.ArrivalOf(1)), 101, 1e-6);
}

TEST(SimSerialLine, RepliesWaitForTheLine) {
  sim::LineOutput line;
  const sim::Duration oneMs(0.001);
  EXPECT_NEAR(MsOf(line.Arrival(At(0), 10, oneMs)), 10, 1e-6);
  EXPECT_NEAR(MsOf(line.Arrival(At(5), 1, oneMs)), 11, 1e-6);
  EXPECT_NEAR(MsOf(line.Arrival(At(50), 2, oneMs)), 52, 1e-6);
}

}  // namespace
