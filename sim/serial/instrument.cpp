#include "instrument.h"

#include <chrono>
#include <cstdlib>

namespace sim {

Instrument::Instrument(const PortConfig& config, const SimSinks& sinks)
    : config_(config),
      sinks_(sinks),
      outbox_(config),
      display_(config, sinks),
      passThroughWrongLeft_(config.passThroughWrong) {}

void Instrument::PortStalled(Clock::time_point now) {
  // Longer than the loader's write limit for a block (some 4.6 s), so that the noise is still
  // coming when the stalled write fails; short enough for the pty to hold what nobody reads.
  constexpr std::chrono::seconds kNoiseSpan{8};
  outbox_.Noise(now, std::chrono::milliseconds(config_.stallNoiseMs), kNoiseSpan);
}

std::string Instrument::IdnReply() const {
  const PortConfig& c = config_;
  if (c.mode == "noword") return "DEVICE-100,V1.00,SN" + c.serial + "\r";
  if (c.series == 7) return c.model + "," + c.serial + ",VERSION" + c.version + "\r";
  return c.model + ",V" + c.version + ",SN" + c.serial + "\r";
}

std::string Instrument::Answer(const std::string& command) {
  const PortConfig& c = config_;
  if (command == "*IDN?") return IdnReply();
  if (command == "*IDLCD") return c.display + "\r";
  if (command == "*IDHW") return "HW1.0\r";
  if (command == ";SYST:MODE?") return c.modeReply.empty() ? std::to_string(mode_) + "\r" : c.modeReply;
  if (command.rfind(";SYST:MODE ", 0) == 0) {
    mode_ = std::strtol(command.c_str() + 11, nullptr, 10);
    return "OK\r";
  }
  if (command == ";SET:FWLCDON") {
    if (passThroughWrongLeft_ != 0) {
      if (passThroughWrongLeft_ > 0) --passThroughWrongLeft_;
      return c.passThroughReply;
    }
    passThrough_ = true;
    return "OK\r";
  }
  return "ERR\r";
}

void Instrument::Receive(const char* data, std::size_t size, Clock::time_point now) {
  // The instrument's own commands come over USB at once; in pass-through the bytes cross the
  // display controller's serial line.
  input_.Append(data, size, now, passThrough_ ? display_.ByteTime() : Duration::zero());
  for (;;) {
    if (passThrough_) {
      const DisplayController::Step step = display_.Take(input_, outbox_);
      if (step == DisplayController::Step::NeedMore) return;
      if (step == DisplayController::Step::Restarted) passThrough_ = false;
      continue;
    }
    const std::size_t end = input_.Bytes().find('\r');
    if (end == std::string::npos) return;
    const std::string command = input_.Bytes().substr(0, end);
    const Clock::time_point arrived = input_.ArrivalOf(end);
    input_.Consume(end + 1);
    if (sinks_.event) sinks_.event(arrived, "instrument " + command);
    outbox_.Send(Answer(command), arrived, Duration::zero());
  }
}

}  // namespace sim
