/*
 * Queues outgoing bytes with the time each piece is due and hands them over once the caller's
 * clock has reached it. Send and GoAway append to pending_, which is drained strictly from the
 * front, while Noise sets up a separate stream of single bytes. TakeDue merges the two by due
 * time, and NextDue tells when it next has work.
 */
#include "outbox.h"

#include <algorithm>
#include <chrono>

namespace sim {

char Outbox::GarbageByte() {
  // A linear congruential step on the member seed, so a fresh Outbox repeats the same sequence.
  // Seven bits are taken and the top bit is set, which gives 0x80 to 0xFF and never 0x05.
  garbageSeed_ = garbageSeed_ * 1103515245u + 12345u;
  return static_cast<char>(static_cast<char>((garbageSeed_ >> 16) & 0x7F) | '\x80');
}

std::string Outbox::Garbage() {
  std::string bytes;
  for (int i = 0; i < 12; ++i) bytes.push_back(GarbageByte());
  return bytes;
}

void Outbox::Noise(Clock::time_point from, Duration every, Duration span) {
  noiseEvery_ = std::chrono::duration_cast<Clock::duration>(every);
  if (noiseEvery_ <= Clock::duration::zero()) return;
  // The noise follows what is already on its way (the answer to the last block taken).
  if (!pending_.empty()) from = std::max(from, pending_.back().due);
  // With an interval of 3 ms and a span of 8 ms, bytes come at 3 and 6 ms; 9 lies past noiseEnd_.
  noiseAt_ = from + noiseEvery_;
  noiseEnd_ = from + std::chrono::duration_cast<Clock::duration>(span);
}

bool Outbox::NoiseFirst(Clock::time_point now) const {
  // On a tie the reply goes first.
  return noiseAt_ && *noiseAt_ <= now && (pending_.empty() || *noiseAt_ < pending_.front().due);
}

Clock::time_point Outbox::Send(const std::string& reply, Clock::time_point ready, Duration byteTime) {
  const Clock::time_point start = ready + std::chrono::milliseconds(config_.delayMs);
  if (reply.empty() || config_.mode == "silent") return start;
  const std::string bytes = config_.mode == "garbage" ? Garbage() : reply;
  if (config_.piecesMs > 0 && bytes.size() > 1) {
    // The first byte alone, then pieces of at most kPiece bytes, each piecesMs after the last.
    constexpr std::size_t kPiece = 8;
    Clock::time_point at = start;
    for (std::size_t from = 0; from < bytes.size();) {
      // A 12-byte reply goes as 1, 8 and 3 bytes.
      const std::size_t size = from == 0 ? 1 : std::min(kPiece, bytes.size() - from);
      const Clock::time_point arrival = line_.Arrival(at, size, byteTime);
      pending_.push_back({arrival, bytes.substr(from, size), false});
      at = arrival + std::chrono::milliseconds(config_.piecesMs);
      from += size;
    }
  } else if (config_.splitMs > 0 && bytes.size() > 1) {
    const std::size_t half = bytes.size() / 2;
    const Clock::time_point first = line_.Arrival(start, half, byteTime);
    pending_.push_back({first, bytes.substr(0, half), false});
    const Clock::time_point second =
        line_.Arrival(first + std::chrono::milliseconds(config_.splitMs), bytes.size() - half, byteTime);
    pending_.push_back({second, bytes.substr(half), false});
  } else {
    pending_.push_back({line_.Arrival(start, bytes.size(), byteTime), bytes, false});
  }
  return start;
}

void Outbox::GoAway() {
  // On an empty queue the marker gets the clock's epoch, so it is already due.
  const Clock::time_point due = pending_.empty() ? Clock::time_point{} : pending_.back().due;
  pending_.push_back({due, std::string(), true});
}

std::optional<Clock::time_point> Outbox::NextDue() const {
  if (gone_) return std::nullopt;
  if (pending_.empty()) return noiseAt_;
  return noiseAt_ ? std::min(*noiseAt_, pending_.front().due) : pending_.front().due;
}

std::string Outbox::TakeDue(Clock::time_point now) {
  std::string bytes;
  for (;;) {
    if (!gone_ && NoiseFirst(now)) {
      bytes.push_back(GarbageByte());
      *noiseAt_ += noiseEvery_;
      if (*noiseAt_ > noiseEnd_) noiseAt_.reset();
      continue;
    }
    if (gone_ || pending_.empty() || pending_.front().due > now) break;
    bytes += pending_.front().bytes;
    // The marker ends the loop on the next pass, and whatever is queued behind it stays unsent.
    gone_ = pending_.front().thenGone;
    pending_.pop_front();
  }
  return bytes;
}

}  // namespace sim
