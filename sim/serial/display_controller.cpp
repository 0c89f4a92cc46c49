#include "display_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

constexpr long kBlockSize = 4096;
const std::string kHmiEnd("\xFF\xFF\xFF", 3);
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

DisplayController::Step DisplayController::Take(LineInput& input, Outbox& outbox) {
  if (input.Bytes().empty()) return Step::NeedMore;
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
  if (blocksTaken_ == config_.badBlock) {
    outbox.Send("\x06", at, ByteTime());
  } else if (blocksTaken_ == config_.garbageBlock) {
    outbox.Send(outbox.Garbage(), at, ByteTime());
  } else {
    outbox.Send("\x05", at, ByteTime());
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
      outbox.Send(config_.connectReply, arrived, ByteTime());
    } else {
      outbox.Send(kComok, arrived, ByteTime());
    }
    return Step::Took;
  }
  if (command.rfind("whmi-wri ", 0) == 0) {
    char* rest = nullptr;
    const long size = std::strtol(command.c_str() + 9, &rest, 10);
    const long baud = *rest == ',' ? std::strtol(rest + 1, nullptr, 10) : 0;
    // The announcement is answered at the old rate; the data comes at the new one.
    outbox.Send(config_.uploadReply, arrived, ByteTime());
    if (baud > 0) baud_ = baud;
    if (sinks_.uploadBegins) sinks_.uploadBegins();
    uploadLeft_ = std::max(0L, size);
    blockFill_ = 0;
    blocksTaken_ = 0;
    return Step::Took;
  }
  if (command == "rest") {
    outbox.Send(config_.resetReply, arrived, ByteTime());
    uploadLeft_ = 0;
    return Step::Restarted;
  }
  return Step::Took;
}

}  // namespace sim
