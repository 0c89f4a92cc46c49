#include "dfuse/stop_signal.h"

#include <cstdint>

std::uint32_t WaitSliceMs(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point deadline) {
  if (deadline <= now) return 0;
  const std::int64_t left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  // The platform's waits take 32-bit times, and an all-ones one would mean "forever".
  constexpr std::int64_t kLongest = 0xFFFFFFFE;
  return static_cast<std::uint32_t>(left < kLongest ? left : kLongest);
}
