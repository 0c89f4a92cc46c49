// The installer test's pnputil: Wine has none. It stands in system32 only, so an installer
// that does not reach past the 32-bit file-system redirection does not find it. It prints
// what it was asked and ends with the exit code that FWL_PNPUTIL_EXIT gives (default 0: the
// package added and installed).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  std::printf("stand-in pnputil:");
  for (int i = 1; i < argc; ++i) {
    std::printf(" %s", argv[i]);
  }
  std::printf("\n");
  char code[16] = {};
  if (GetEnvironmentVariableA("FWL_PNPUTIL_EXIT", code, sizeof code) > 0 && code[0] != '\0') {
    return std::atoi(code);
  }
  return 0;
}
