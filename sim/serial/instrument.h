#pragma once
// One simulated ORSEL instrument on one serial port: it answers its own commands and, once
// told to, passes the stream through to its display controller.
#include <optional>
#include <string>

#include "display_controller.h"
#include "outbox.h"
#include "port_config.h"
#include "serial_line.h"

namespace sim {

class Instrument {
 public:
  Instrument(const PortConfig& config, const SimSinks& sinks);

  // Bytes that the port received at `now`.
  void Receive(const char* data, std::size_t size, Clock::time_point now);

  // The port took its last byte (stall-after) at `now`: with stall-noise-ms its line carries
  // noise from then on.
  void PortStalled(Clock::time_point now);

  // When the next reply is due, if any.
  std::optional<Clock::time_point> NextDue() const { return outbox_.NextDue(); }
  // The reply bytes due by now, in order.
  std::string TakeDue(Clock::time_point now) { return outbox_.TakeDue(now); }
  // The instrument has gone away: its port is to be closed.
  bool Gone() const { return outbox_.Gone(); }

  bool PassThrough() const { return passThrough_; }
  long BlocksTaken() const { return display_.BlocksTaken(); }

 private:
  std::string Answer(const std::string& command);
  std::string IdnReply() const;

  const PortConfig& config_;
  const SimSinks& sinks_;
  Outbox outbox_;
  DisplayController display_;
  LineInput input_;
  long mode_ = 0;
  long passThroughWrongLeft_;
  bool passThrough_ = false;
};

}  // namespace sim
