#include "link/command_encoding.h"

#include <cstdio>
#include <cstring>

namespace {

// The instrument reads the numbers as signed 32-bit values whatever the width of param1.
long AsSigned32(std::uintptr_t value) {
  return static_cast<long>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

std::size_t CopyFixed(const char* text, std::size_t length, char* out, std::size_t outSize) {
  if (length + 1 > outSize) {
    return 0;
  }
  std::memcpy(out, text, length);
  out[length] = '\0';
  return length;
}

std::size_t Formatted(int written, std::size_t outSize, char* out) {
  if (written <= 0 || static_cast<std::size_t>(written) >= outSize) {
    out[0] = '\0';
    return 0;
  }
  return static_cast<std::size_t>(written);
}

}  // namespace

std::size_t EncodeCommandText(const LinkCommand& command, char* out, std::size_t outSize) {
  if (out == nullptr || outSize == 0) {
    return 0;
  }
  out[0] = '\0';
  // The display controller's commands end in three bytes 0xFF instead of a carriage return.
  static const char kHmiEnd[] = "\xFF\xFF\xFF";
  switch (command.kind) {
    case CMD_IDN:
      return CopyFixed("*IDN?\r", 6, out, outSize);
    case CMD_IDHW:
      return CopyFixed("*IDHW\r", 6, out, outSize);
    case CMD_IDLCD:
      return CopyFixed("*IDLCD\r", 7, out, outSize);
    case CMD_SET_MODE:
      return Formatted(std::snprintf(out, outSize, ";SYST:MODE %ld\r", AsSigned32(command.param1)),
                       outSize, out);
    case CMD_QUERY_MODE:
      return CopyFixed(";SYST:MODE?\r", 12, out, outSize);
    case CMD_LCD_PASSTHROUGH:
      return CopyFixed(";SET:FWLCDON\r", 13, out, outSize);
    case CMD_HMI_CONNECT:
      return CopyFixed("connect\xFF\xFF\xFF", 10, out, outSize);
    case CMD_HMI_UPLOAD:
      return Formatted(std::snprintf(out, outSize, "whmi-wri %ld,%ld,a%s", AsSigned32(command.param1),
                                     static_cast<long>(command.param2), kHmiEnd),
                       outSize, out);
    case CMD_HMI_RESET:
      return CopyFixed("rest\xFF\xFF\xFF", 7, out, outSize);
    default:
      return 0;
  }
}
