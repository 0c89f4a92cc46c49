#include "link/write_limit.h"

namespace {

constexpr std::uint64_t kBitsPerByte = 10;  // start bit, eight data bits, stop bit
// A byte counts as late only at this many times its line time: a device forwarding at the
// line rate behind a busy USB bus must not count as stalled.
constexpr std::uint64_t kLineMargin = 4;
// A transfer's start: the driver's and the bus's latency, a device that is briefly busy.
constexpr std::uint32_t kStartAllowanceMs = 500;

}  // namespace

WriteLimit SerialWriteLimit(std::uint32_t baud) {
  if (baud == 0) {
    return WriteLimit{1, kStartAllowanceMs};
  }
  const std::uint64_t scaled = kBitsPerByte * kLineMargin * 1000;
  const std::uint64_t perByte = (scaled + baud - 1) / baud;
  return WriteLimit{static_cast<std::uint32_t>(perByte == 0 ? 1 : perByte), kStartAllowanceMs};
}

std::uint32_t WriteLimitMs(const WriteLimit& limit, std::uint32_t count) {
  const std::uint64_t total = static_cast<std::uint64_t>(limit.perByteMs) * count + limit.constantMs;
  return total > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<std::uint32_t>(total);
}
