#pragma once
// The display controller behind the instrument's pass-through: the connect handshake, the
// upload announcement, the file in acknowledged blocks of 4096 bytes, the restart; its faults.
#include <cstddef>
#include <functional>
#include <string>

#include "outbox.h"
#include "port_config.h"
#include "serial_line.h"

namespace sim {

// Where the simulator puts what it took: the upload's bytes and a line per event.
struct SimSinks {
  std::function<void()> uploadBegins;  // an announcement: what an earlier upload left goes
  std::function<void(const char* data, std::size_t size)> upload;
  std::function<void(Clock::time_point at, const std::string& text)> event;
};

class DisplayController {
 public:
  DisplayController(const PortConfig& config, const SimSinks& sinks);

  enum class Step {
    NeedMore,   // nothing more can be taken until further bytes arrive
    Took,       // a command or a piece of data was taken
    Restarted,  // "rest": the controller restarts and the instrument leaves pass-through
  };
  // Takes the next command or piece of data from the input and answers through the outbox.
  Step Take(LineInput& input, Outbox& outbox);

  // The time one byte takes on the controller's line at its present rate.
  Duration ByteTime() const;

  long BlocksTaken() const { return blocksTaken_; }

 private:
  Step TakeData(LineInput& input, Outbox& outbox);
  Step TakeCommand(LineInput& input, Outbox& outbox);
  void AnswerBlock(Clock::time_point at, Outbox& outbox);
  // Answers what arrived at `at` once the controller's work on it is done.
  void Answer(const std::string& reply, Clock::time_point at, Outbox& outbox);
  // Drops (and logs) the bytes that arrived before the last answer went out; false when
  // nothing is left to take.
  bool DropEarlyData(LineInput& input);

  const PortConfig& config_;
  const SimSinks& sinks_;
  long baud_ = 115200;
  long connectWrongLeft_;
  long uploadLeft_ = 0;  // bytes of the announced file still expected
  long blockFill_ = 0;
  long blocksTaken_ = 0;
  bool silent_ = false;  // fell silent at a block: takes everything, answers nothing
  Clock::time_point answeredAt_{};  // when its last answer went out: busy until then
};

}  // namespace sim
