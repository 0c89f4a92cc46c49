/*
 * Prepares log text and the window title. A text is formatted and widened in the same buffer, so
 * it can be cut twice: at the buffer's size, then for the added carriage returns.
 */
#include "diag/diag_text.h"

#include <cstdio>
#include <cstring>

const char* SkipClearMarker(const char* format, bool* clear) {
  *clear = format[0] == '~' && format[1] == '#';
  return *clear ? format + 2 : format;
}

std::size_t ConvertLineEnds(char* text, std::size_t length, std::size_t capacity, std::size_t* kept) {
  std::size_t total = length;
  for (std::size_t i = 0; i < length; ++i) {
    total += text[i] == '\n' ? 1 : 0;
  }
  // Drop from the end what would not fit; a dropped line feed takes its carriage return along.
  while (total > capacity - 1) {
    // With capacity 4, "a\nb" totals 4; dropping b leaves 3, so "a\r\n" fits and kept is 2.
    --length;
    total -= text[length] == '\n' ? 2 : 1;
  }
  *kept = length;
  std::size_t write = total;
  text[write] = '\0';
  // Going backwards, a write never lands on a character still to be read.
  for (std::size_t read = length; read > 0; --read) {
    const char c = text[read - 1];
    text[--write] = c;
    if (c == '\n') {
      text[--write] = '\r';
    }
  }
  return total;
}

DiagText FormatDiagText(char* buffer, std::size_t size, const char* format, va_list args) {
  const int n = std::vsnprintf(buffer, size, format, args);
  if (n < 0) {
    buffer[0] = '\0';
    return DiagText{-1, 0};
  }
  // vsnprintf returns the uncut length: 2000 for a 1024-byte buffer becomes 1023.
  std::size_t length = static_cast<std::size_t>(n);
  if (length > size - 1) {
    length = size - 1;
  }
  std::size_t kept = 0;
  const std::size_t converted = ConvertLineEnds(buffer, length, size, &kept);
  return DiagText{static_cast<int>(kept), converted};
}

void BuildDiagTitle(const char* modulePath, char* title, std::size_t size) {
  const char* slash = std::strrchr(modulePath, '\\');
  const char* name = slash == nullptr ? modulePath : slash + 1;
  std::snprintf(title, size, "%s%s", DIAG_TITLE_HEAD, name);
}
