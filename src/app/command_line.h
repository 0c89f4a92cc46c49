#pragma once
// The two command-line switches: link trace (/l, -L) and master mode (the access word).

struct Switches {
  int LinkTrace;
  int MasterMode;
};

// The master-mode access word as the program holds it: the SHA-256 digest of the salt text
// followed by the upper-cased word, made when the build is configured. The word itself, in
// any form that a fixed byte shift or xor would undo, is nowhere in the program.
struct AccessWordDigest {
  const char* salt;
  const unsigned char* digest;  // 32 bytes; null when the build has no master mode
};

// True when `candidate`, upper-cased by the Windows-1251 table, hashes with the salt to the
// digest: the match ignores the letter case, Latin and Cyrillic alike.
bool MatchesAccessWord(const char* candidate, const AccessWordDigest& word);

// Examines the arguments from index 1 on. Neither switch is turned off again; once master
// mode is on, later arguments are not compared with the word.
void ApplySwitches(int argc, const char* const* argv, const AccessWordDigest& word, Switches& switches);
