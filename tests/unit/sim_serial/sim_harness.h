#pragma once
// Drives one simulated instrument with made-up times and collects what it did.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "instrument.h"
#include "port_config.h"

namespace simtest {

using sim::Clock;
using Ms = std::chrono::duration<double, std::milli>;

inline const std::string kEnd("\xFF\xFF\xFF", 3);

struct Harness {
  sim::PortConfig config;
  sim::SimSinks sinks;
  std::string uploaded;
  std::vector<std::string> events;
  std::vector<double> eventMs;
  Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
  std::unique_ptr<sim::Instrument> instrument;

  explicit Harness(const std::string& spec = "") {
    std::string error;
    if (!sim::ParseSpec(spec, config, error)) throw std::runtime_error(error);
    sinks.uploadBegins = [this] { uploaded.clear(); };
    sinks.upload = [this](const char* data, std::size_t size) { uploaded.append(data, size); };
    sinks.event = [this](Clock::time_point at, const std::string& text) {
      events.push_back(text);
      eventMs.push_back(Ms(at - t0).count());
    };
    instrument = std::make_unique<sim::Instrument>(config, sinks);
  }

  Clock::time_point At(double ms) const {
    return t0 + std::chrono::duration_cast<Clock::duration>(Ms(ms));
  }

  void Send(const std::string& bytes, double atMs) { instrument->Receive(bytes.data(), bytes.size(), At(atMs)); }

  // When the next reply is due, in ms after t0; negative when none is.
  double NextDueMs() const {
    const auto due = instrument->NextDue();
    return due ? Ms(*due - t0).count() : -1.0;
  }

  // Everything due by then.
  std::string Replies(double byMs = 1e9) { return instrument->TakeDue(At(byMs)); }

  // A command and the replies it leads to, everything due within a minute after it.
  std::string Ask(const std::string& bytes, double atMs = 0) {
    Send(bytes, atMs);
    return Replies(atMs + 60000);
  }

  // The instrument identified and switched to pass-through, as the loader does it.
  void IntoPassThrough() {
    Ask(";SET:FWLCDON\r");
  }
};

}  // namespace simtest
