#include "display/reply_pieces.h"

#include <cstring>

#include "link/link_command.h"

bool ReplyIsWhole(std::int32_t inFlightKind, const char* bytes, std::size_t count) {
  switch (inFlightKind) {
    case CMD_SET_MODE:
    case CMD_QUERY_MODE:
    case CMD_LCD_PASSTHROUGH:
      return std::memchr(bytes, '\r', count) != nullptr;
    case CMD_HMI_CONNECT:
      for (std::size_t i = 0; i + 2 < count; ++i) {
        if (bytes[i] == '\xFF' && bytes[i + 1] == '\xFF' && bytes[i + 2] == '\xFF') {
          return true;
        }
      }
      return false;
    default:
      return count > 0;
  }
}

void ReplyPieces::Add(const char* piece) {
  if (piece == nullptr) {
    return;
  }
  const std::size_t room = kCapacity - 1 - size_;
  std::size_t length = 0;
  while (length < room && piece[length] != '\0') {
    ++length;
  }
  std::memcpy(text_ + size_, piece, length);
  size_ += length;
  text_[size_] = '\0';
}

void ReplyPieces::Clear() {
  size_ = 0;
  text_[0] = '\0';
}
