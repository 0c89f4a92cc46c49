/*
 * Works out arrival times by arithmetic, without waiting or reading a clock. Append queues each
 * block as a segment with its own byte time. Consume shortens bytes and segments together, so the
 * segment sizes add up to the length of bytes_.
 */
#include "serial_line.h"

#include <algorithm>

namespace sim {

namespace {
Clock::duration Times(Duration byteTime, std::size_t count) {
  return std::chrono::duration_cast<Clock::duration>(byteTime * static_cast<double>(count));
}
}  // namespace

Duration ByteTime(long baud, double pace) {
  if (pace <= 0 || baud <= 0) return Duration::zero();
  return Duration(10.0 / (static_cast<double>(baud) * pace));
}

void LineInput::Append(const char* data, std::size_t size, Clock::time_point now, Duration byteTime) {
  if (size == 0) return;
  const Clock::time_point start = std::max(now, free_);
  // A byte counts once complete: at 1 ms a byte, three bytes appended to an idle line at 0 arrive
  // at 1, 2 and 3 ms.
  segments_.push_back({size, start + Times(byteTime, 1), byteTime});
  free_ = start + Times(byteTime, size);
  bytes_.append(data, size);
}

Clock::time_point LineInput::ArrivalOf(std::size_t index) const {
  for (const Segment& segment : segments_) {
    if (index < segment.size) return segment.first + Times(segment.byteTime, index);
    index -= segment.size;
  }
  // Reached when index lies past the last byte held.
  return free_;
}

void LineInput::Consume(std::size_t count) {
  count = std::min(count, bytes_.size());
  bytes_.erase(0, count);
  while (count > 0 && !segments_.empty()) {
    Segment& segment = segments_.front();
    const std::size_t used = std::min(count, segment.size);
    // The remaining bytes keep their arrival times: with one of three consumed, index 0 gives what
    // index 1 gave.
    segment.first += Times(segment.byteTime, used);
    segment.size -= used;
    count -= used;
    if (segment.size == 0) segments_.pop_front();
  }
}

Clock::time_point LineOutput::Arrival(Clock::time_point ready, std::size_t size, Duration byteTime) {
  const Clock::time_point start = std::max(ready, free_);
  free_ = start + Times(byteTime, size);
  return free_;
}

}  // namespace sim
