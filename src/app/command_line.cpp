/*
 * Tries each argument that starts with a slash or dash as the link trace letter, then, until
 * master mode is on, as the access word by its hash; fields are only ever set to 1, so the caller
 * initialises both.
 */
#include "app/command_line.h"

#include <cstring>

#include "app/sha256.h"
#include "text/cp1251_case.h"

namespace {
bool IsLinkTraceSwitch(const char* rest) { return (rest[0] == 'l' || rest[0] == 'L') && rest[1] == '\0'; }
}  // namespace

bool MatchesAccessWord(const char* candidate, const AccessWordDigest& word) {
  if (word.digest == nullptr) return false;
  Sha256State state;
  Sha256Begin(state);
  Sha256Add(state, word.salt, std::strlen(word.salt));
  for (const char* c = candidate; *c != '\0'; ++c) {
    // Hashing byte by byte gives the same digest as hashing the whole word, so no upper-cased copy
    // is needed.
    const char upper = Cp1251ToUpper(*c);
    Sha256Add(state, &upper, 1);
  }
  const Sha256Digest digest = Sha256End(state);
  std::memset(&state, 0, sizeof state);
  return std::memcmp(digest.data(), word.digest, digest.size()) == 0;
}

void ApplySwitches(int argc, const char* const* argv, const AccessWordDigest& word, Switches& switches) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '/' && argument[0] != '-') continue;
    const char* rest = argument + 1;
    if (IsLinkTraceSwitch(rest)) {
      switches.LinkTrace = 1;
    } else if (switches.MasterMode == 0 && MatchesAccessWord(rest, word)) {
      switches.MasterMode = 1;
    }
  }
}
