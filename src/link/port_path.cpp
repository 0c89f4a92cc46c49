#include "link/port_path.h"

#include <cstring>

bool BuildPortPath(const unsigned char* data, std::size_t dataSize, char* out, std::size_t outSize) {
  static const char kPrefix[] = "\\\\.\\";
  constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
  if (outSize == 0) {
    return false;
  }
  out[0] = '\0';
  std::size_t nameLength = 0;
  while (nameLength < dataSize && data[nameLength] != 0) {
    ++nameLength;
  }
  if (kPrefixLength + nameLength + 1 > outSize) {
    return false;
  }
  std::memcpy(out, kPrefix, kPrefixLength);
  if (nameLength > 0) {
    std::memcpy(out + kPrefixLength, data, nameLength);
  }
  out[kPrefixLength + nameLength] = '\0';
  return true;
}
