#include "display_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// What the controller refuses, each rule with its reason. A loader that passes against it
// keeps to what the real controller needs.
//
// | Rule | Reason |
// |---|---|
// | a byte that arrives before the controller has answered the previous command or block is dropped and logged as "early data N" | while it works on a command or writes a block to its flash it does not read its line: such bytes are lost, and the loader must wait for each answer (0x05 for a block), never for a time alone |
// | every command and block is answered only after its work time (work-ms, default 5 ms) | the flash write of a block and the handling of a command take time; an instant answer would let a loader that sends without waiting pass |
// | a command counts only once its three bytes 0xFF have arrived; until then nothing is answered | that is how the controller ends a command |
// | data is taken only after "whmi-wri size,baud,a", at most that many bytes, answered every 4096 bytes and after the last | the controller writes its flash in blocks of the announced file |
// | after the announcement the data crosses the line at the announced baud rate | the controller switches its line to the rate the loader asked for |
// | an unknown command is not answered | it has nothing to say to it |
// | every reply can come in pieces (pieces-ms), as the instrument forwards the controller's line over USB | the loader must read a handshake reply whole (its 500 ms pause), not its first piece |
// | an acknowledgement can come twice (repeat-ack) or before its block's end (early-ack), while the controller goes on reading | a noisy line or a controller that answers from a half-full buffer: the loader must neither skip a block nor change one under its write |
// | once the port has stalled (stall-after), bytes of noise can come back every stall-noise-ms (never 0x05) | a device that hangs in the middle of a block need not fall quiet: a reply is on its way while the loader's write fails, and the upload must end once, with one box and one question |

namespace sim {

namespace {

constexpr long kBlockSize = 4096;
const std::string kHmiEnd("\xFF\xFF\xFF", 3);
// Our controller's answer to "connect": its model, firmware revision and flash size.
const std::string kComok = "comok ORDSP43A/r14/8192K" + kHmiEnd;

// Commands as an event line: bytes outside printable ASCII as \xHH.
std::string Printable(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      text.push_back(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      text += escaped;
    }
  }
  return text;
}

}  // namespace

DisplayController::DisplayController(const PortConfig& config, const SimSinks& sinks)
    : config_(config), sinks_(sinks), connectWrongLeft_(config.connectWrong) {}

Duration DisplayController::ByteTime() const { return sim::ByteTime(baud_, config_.pace); }

void DisplayController::Answer(const std::string& reply, Clock::time_point at, Outbox& outbox) {
  answeredAt_ = outbox.Send(reply, at + std::chrono::milliseconds(config_.workMs), ByteTime());
}

bool DisplayController::DropEarlyData(LineInput& input) {
  std::size_t early = 0;
  while (early < input.Bytes().size() && input.ArrivalOf(early) < answeredAt_) ++early;
  if (early > 0) {
    if (sinks_.event) sinks_.event(input.ArrivalOf(0), "early data " + std::to_string(early));
    input.Consume(early);
  }
  return !input.Bytes().empty();
}

DisplayController::Step DisplayController::Take(LineInput& input, Outbox& outbox) {
  if (input.Bytes().empty()) return Step::NeedMore;
  if (!silent_ && !DropEarlyData(input)) return Step::NeedMore;
  if (silent_) {
    input.Consume(input.Bytes().size());
    return Step::NeedMore;
  }
  return uploadLeft_ > 0 ? TakeData(input, outbox) : TakeCommand(input, outbox);
}

DisplayController::Step DisplayController::TakeData(LineInput& input, Outbox& outbox) {
  const std::size_t take = static_cast<std::size_t>(
      std::min<long>(static_cast<long>(input.Bytes().size()), std::min(uploadLeft_, kBlockSize - blockFill_)));
  const Clock::time_point arrived = input.ArrivalOf(take - 1);
  constexpr long kHalf = kBlockSize / 2;
  if (blocksTaken_ + 1 == config_.earlyAckBlock && blockFill_ < kHalf && blockFill_ + static_cast<long>(take) >= kHalf) {
    const Clock::time_point half = input.ArrivalOf(static_cast<std::size_t>(kHalf - blockFill_ - 1));
    if (sinks_.event) sinks_.event(half, "early ack " + std::to_string(blocksTaken_ + 1));
    outbox.Send("\x05", half + std::chrono::milliseconds(config_.workMs), ByteTime());
  }
  if (sinks_.upload) sinks_.upload(input.Bytes().data(), take);
  input.Consume(take);
  uploadLeft_ -= static_cast<long>(take);
  blockFill_ += static_cast<long>(take);
  if (blockFill_ == kBlockSize || uploadLeft_ == 0) AnswerBlock(arrived, outbox);
  return Step::Took;
}

void DisplayController::AnswerBlock(Clock::time_point at, Outbox& outbox) {
  ++blocksTaken_;
  if (sinks_.event) sinks_.event(at, "block " + std::to_string(blocksTaken_) + " " + std::to_string(blockFill_));
  blockFill_ = 0;
  if (blocksTaken_ == config_.silentBlock) {
    silent_ = true;
    return;
  }
  if (blocksTaken_ == config_.lateBlock) at += std::chrono::milliseconds(config_.lateMs);
  if (blocksTaken_ == config_.badBlock) {
    Answer("\x06", at, outbox);
  } else if (blocksTaken_ == config_.garbageBlock) {
    Answer(outbox.Garbage(), at, outbox);
  } else {
    Answer("\x05", at, outbox);
    if (blocksTaken_ == config_.repeatAckBlock) {
      if (sinks_.event) sinks_.event(at, "repeat ack " + std::to_string(blocksTaken_));
      outbox.Send("\x05", answeredAt_ + std::chrono::milliseconds(config_.repeatGapMs), ByteTime());
    }
  }
  if (blocksTaken_ == config_.goneBlock) outbox.GoAway();
}

DisplayController::Step DisplayController::TakeCommand(LineInput& input, Outbox& outbox) {
  const std::size_t end = input.Bytes().find(kHmiEnd);
  if (end == std::string::npos) return Step::NeedMore;
  const std::string command = input.Bytes().substr(0, end);
  const Clock::time_point arrived = input.ArrivalOf(end + kHmiEnd.size() - 1);
  input.Consume(end + kHmiEnd.size());
  if (sinks_.event) sinks_.event(arrived, "display " + Printable(command));
  if (command == "connect") {
    if (connectWrongLeft_ != 0) {
      if (connectWrongLeft_ > 0) --connectWrongLeft_;
      Answer(config_.connectReply, arrived, outbox);
    } else {
      Answer(kComok, arrived, outbox);
    }
    return Step::Took;
  }
  if (command.rfind("whmi-wri ", 0) == 0) {
    char* rest = nullptr;
    const long size = std::strtol(command.c_str() + 9, &rest, 10);
    const long baud = *rest == ',' ? std::strtol(rest + 1, nullptr, 10) : 0;
    // The announcement is answered at the old rate; the data comes at the new one.
    Answer(config_.uploadReply, arrived, outbox);
    if (baud > 0) baud_ = baud;
    if (sinks_.uploadBegins) sinks_.uploadBegins();
    uploadLeft_ = std::max(0L, size);
    blockFill_ = 0;
    blocksTaken_ = 0;
    return Step::Took;
  }
  if (command == "rest") {
    Answer(config_.resetReply, arrived, outbox);
    uploadLeft_ = 0;
    return Step::Restarted;
  }
  return Step::Took;
}

}  // namespace sim
