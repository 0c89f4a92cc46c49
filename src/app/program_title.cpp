/*
 * Builds the window title in a caller's buffer: the bare program name first, then the version
 * appended to it, each cut to fit and terminated.
 */
#include "app/program_title.h"

#include <cstdio>
#include <cstring>

void ProgramNameFromPath(const char* path, char* name, std::size_t size) {
  if (size == 0) return;
  const char* start = std::strrchr(path, '\\');
  // Searching for the dot from here ignores dots in folder names: "C:\a.b\loader" gives "loader".
  start = start ? start + 1 : path;
  const char* dot = std::strrchr(start, '.');
  std::size_t length = dot ? static_cast<std::size_t>(dot - start) : std::strlen(start);
  if (length >= size) length = size - 1;
  std::memcpy(name, start, length);
  name[length] = '\0';
}

void AppendVersion(char* title, std::size_t size, std::uint32_t fileVersionMS) {
  const std::size_t used = std::strlen(title);
  if (used + 1 >= size) return;
  // 0x00020005 gives " 2.05": high word 2, low word 5.
  std::snprintf(title + used, size - used, " %d.%02d", static_cast<int>(fileVersionMS >> 16),
                static_cast<int>(fileVersionMS & 0xFFFFu));
}
