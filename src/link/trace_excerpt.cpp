#include "link/trace_excerpt.h"

std::size_t TraceExcerpt(const void* block, std::size_t count, std::size_t maxChars, char* out) {
  const auto* bytes = static_cast<const char*>(block);
  std::size_t n = 0;
  while (n < count && n < maxChars && bytes[n] != '\0') {
    out[n] = bytes[n];
    ++n;
  }
  out[n] = '\0';
  return n;
}
