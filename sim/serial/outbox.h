#pragma once
// What a simulated port sends back: replies due at their time, shaped by the port's manner
// (silent, garbage, slow, split), and the moment the instrument goes away.
#include <deque>
#include <optional>
#include <string>

#include "port_config.h"
#include "serial_line.h"

namespace sim {

class Outbox {
 public:
  explicit Outbox(const PortConfig& config) : config_(config) {}

  // A reply ready at `ready`; on a timed line it arrives when its last byte has crossed it.
  // Returns when it starts to go out (after the port's delay).
  Clock::time_point Send(const std::string& bytes, Clock::time_point ready, Duration byteTime);
  // After everything sent so far has gone out, the instrument disappears.
  void GoAway();
  // Twelve bytes that mean nothing, different every time.
  std::string Garbage();
  // From `from` (or once the replies already on their way have gone out) on, for `span`, a
  // byte that means nothing every `every`.
  void Noise(Clock::time_point from, Duration every, Duration span);

  std::optional<Clock::time_point> NextDue() const;
  // The bytes due by now, in order. Reaching the disappearance stops there.
  std::string TakeDue(Clock::time_point now);
  bool Gone() const { return gone_; }

 private:
  struct Pending {
    Clock::time_point due;
    std::string bytes;
    bool thenGone;
  };
  char GarbageByte();
  // The next noise byte, due before the replies that are due later.
  bool NoiseFirst(Clock::time_point now) const;

  const PortConfig& config_;
  std::deque<Pending> pending_;
  std::optional<Clock::time_point> noiseAt_;  // when the next noise byte comes; none: quiet
  Clock::time_point noiseEnd_{};
  Clock::duration noiseEvery_{};
  LineOutput line_;
  unsigned garbageSeed_ = 12345;
  bool gone_ = false;
};

}  // namespace sim
