// The worker's stop signal: the slices its sleeps wait in, a sleep that never ends before
// its deadline, and a stop that ends one at once, whether it comes before or during it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "dfuse/stop_signal.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(StopSignal, WaitSlicesReachTheDeadline) {
  const Clock::time_point now{};
  const struct {
    Clock::duration left;
    std::uint32_t slice;
  } cases[] = {
      {microseconds(-1500), 0},  // already past
      {microseconds(0), 0},      // reached right now
      {microseconds(1), 1},      // a sliver left still needs a whole millisecond
      {microseconds(999), 1},
      {microseconds(1000), 1},
      {microseconds(1001), 2},
      {microseconds(5300), 6},
      {milliseconds(8), 8},
      {std::chrono::hours(24 * 60), 0xFFFFFFFEu},  // never "forever"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WaitSliceMs(now, now + c.left), c.slice) << "left " << c.left.count();
  }
}

TEST(StopSignal, SleepEndsNoEarlierThanItsDeadline) {
  StopSignal signal;
  for (const auto length : {microseconds(0), microseconds(300), microseconds(3000), microseconds(8000)}) {
    const auto deadline = Clock::now() + length;
    EXPECT_TRUE(signal.SleepUntil(deadline));
    EXPECT_GE(Clock::now(), deadline) << "sleep of " << length.count() << " us";
  }
  EXPECT_FALSE(signal.Raised());
}

TEST(StopSignal, RaisedBeforeASleepEndsItAtOnce) {
  StopSignal signal;
  signal.Raise();
  EXPECT_TRUE(signal.Raised());
  EXPECT_FALSE(signal.SleepUntil(Clock::now() + std::chrono::hours(1)));
  // It stays raised: the next sleep ends as well.
  EXPECT_FALSE(signal.SleepUntil(Clock::now() + std::chrono::hours(1)));
}

TEST(StopSignal, RaiseWakesASleepUnderWay) {
  StopSignal signal;
  bool slept = true;
  std::thread sleeper([&] { slept = signal.SleepUntil(Clock::now() + std::chrono::hours(1)); });
  std::this_thread::sleep_for(milliseconds(20));
  signal.Raise();
  // An hour's sleep that the stop did not end would hang the test here.
  sleeper.join();
  EXPECT_FALSE(slept);
  EXPECT_TRUE(signal.Raised());
}

}  // namespace
