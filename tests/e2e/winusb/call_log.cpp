#include "call_log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace fake_winusb {
namespace {

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

void Append(const std::string& line) {
  const char* path = std::getenv("FWL_WINUSB_LOG");
  if (path == nullptr || *path == '\0') return;
  std::lock_guard<std::mutex> lock(LogMutex());
  // Opened for each line, so that a process that ends without unloading loses nothing.
  if (std::FILE* file = std::fopen(path, "ab")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

}  // namespace

void LogCall(const std::string& line) { Append(line); }

void LogViolation(const std::string& line) { Append("VIOLATION " + line); }

}  // namespace fake_winusb
