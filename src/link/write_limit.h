#pragma once
// How long one write to the serial port may take before the port counts as stalled: the
// bytes' time at the line rate, with a margin, plus a fixed allowance. Portable.
#include <cstdint>

// The port's write time-outs, in the units of the driver's COMMTIMEOUTS record.
struct WriteLimit {
  std::uint32_t perByteMs;   // WriteTotalTimeoutMultiplier
  std::uint32_t constantMs;  // WriteTotalTimeoutConstant
};

// The limit for a line of the given rate (ten bits a byte). A byte may take several times its
// line time (a device behind the USB port that forwards at the line rate, a busy bus), rounded
// up to whole milliseconds, never less than one; the constant covers the start of a transfer.
WriteLimit SerialWriteLimit(std::uint32_t baud);

// The whole limit for a write of count bytes: count times the per-byte limit plus the constant.
std::uint32_t WriteLimitMs(const WriteLimit& limit, std::uint32_t count);
