#pragma once
// On a duplex link the reader delivers whatever has arrived, so a reply that crosses the
// display controller's line, or the instrument's USB port, in pieces comes as several
// messages. The upload gathers them until the reply is whole before it judges it. Portable.
#include <cstddef>
#include <cstdint>

// Whether the gathered bytes make a whole reply to a command of the given kind: the
// instrument's replies end with a carriage return, the controller's handshake replies with
// three bytes 0xFF; a reply judged by its first byte (or not at all) is whole with one byte.
bool ReplyIsWhole(std::int32_t inFlightKind, const char* bytes, std::size_t count);

// The pieces of one reply, with a zero byte after them.
class ReplyPieces {
 public:
  static constexpr std::size_t kCapacity = 4112;
  // Adds a piece (its bytes up to their zero byte); a reply that would overflow is cut there.
  void Add(const char* piece);
  const char* Text() const { return text_; }
  std::size_t Size() const { return size_; }
  void Clear();

 private:
  char text_[kCapacity] = {};
  std::size_t size_ = 0;
};
