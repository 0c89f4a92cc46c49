#include "app/command_line.h"

#include <cstring>

#include "text/cp1251_case.h"

namespace {
bool IsLinkTraceSwitch(const char* rest) { return (rest[0] == 'l' || rest[0] == 'L') && rest[1] == '\0'; }
}  // namespace

bool EqualIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const char x = Cp1251ToUpper(*a);
    const char y = Cp1251ToUpper(*b);
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

void BuildAccessWord(const char* scrambled, char* word) {
  word[0] = '\0';
  if (scrambled == nullptr || std::strlen(scrambled) != ACCESS_WORD_LENGTH) return;
  for (std::size_t i = 0; i < ACCESS_WORD_LENGTH; ++i) {
    word[i] = static_cast<char>(static_cast<unsigned char>(scrambled[i]) + 1);
  }
  word[ACCESS_WORD_LENGTH] = '\0';
}

void ApplySwitches(int argc, const char* const* argv, const char* accessWord, Switches& switches) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '/' && argument[0] != '-') continue;
    const char* rest = argument + 1;
    if (IsLinkTraceSwitch(rest)) {
      switches.LinkTrace = 1;
    } else if (switches.MasterMode == 0 && accessWord[0] != '\0' && EqualIgnoringCase(rest, accessWord)) {
      switches.MasterMode = 1;
    }
  }
}
