// The installer test's pnputil: Wine has none. It stands in system32 only, so an installer
// that does not reach past the 32-bit file-system redirection does not find it. It prints
// what it was asked, then one Russian line in the OEM code page (866), as a console program
// of a Russian Windows writes into a pipe, and ends with the exit code that FWL_PNPUTIL_EXIT
// gives (default 0: the package added and installed).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  std::printf("stand-in pnputil:");
  for (int i = 1; i < argc; ++i) {
    std::printf(" %s", argv[i]);
  }
  std::printf("\n");
  // "Пакет драйвера принят." in code page 866: an installer that reads it as ANSI garbles it.
  std::fputs("\x8F\xA0\xAA\xA5\xE2 \xA4\xE0\xA0\xA9\xA2\xA5\xE0\xA0 \xAF\xE0\xA8\xAD\xEF\xE2.\n", stdout);
  char code[16] = {};
  if (GetEnvironmentVariableA("FWL_PNPUTIL_EXIT", code, sizeof code) > 0 && code[0] != '\0') {
    return std::atoi(code);
  }
  return 0;
}
