#pragma once
// Time on a simulated serial line: bytes take their time at the line's rate (ten bits a byte:
// start bit, eight data bits, stop bit), one after another.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace sim {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::duration<double>;

// The time one byte takes at the baud rate, sped up by pace (1: real time; 0: no time at all).
Duration ByteTime(long baud, double pace);

// The bytes a port has received and not yet used, each with the time its last bit arrived.
class LineInput {
 public:
  // Bytes handed over at `now`: they follow the bytes still on the line, at byteTime each.
  void Append(const char* data, std::size_t size, Clock::time_point now, Duration byteTime);
  const std::string& Bytes() const { return bytes_; }
  // When byte `index` of Bytes() has arrived completely.
  Clock::time_point ArrivalOf(std::size_t index) const;
  void Consume(std::size_t count);

 private:
  struct Segment {
    std::size_t size;
    Clock::time_point first;  // arrival of the segment's first byte
    Duration byteTime;
  };
  std::string bytes_;
  std::deque<Segment> segments_;
  Clock::time_point free_{};  // when the line is done with what it carries
};

// The way back: a reply of n bytes leaves when the line is free and arrives n byte times later.
class LineOutput {
 public:
  Clock::time_point Arrival(Clock::time_point ready, std::size_t size, Duration byteTime);

 private:
  Clock::time_point free_{};
};

}  // namespace sim
