#pragma once
// The two command-line switches: link trace (/l, -L) and master mode (the access word).
#include <cstddef>

constexpr std::size_t ACCESS_WORD_LENGTH = 16;

struct Switches {
  int LinkTrace;
  int MasterMode;
};

// Builds the access word from its scrambled form (each character code one less than the
// word's). A scrambled form of any other length than 16 gives an empty word, which no
// switch can match. `word` must hold ACCESS_WORD_LENGTH + 1 bytes.
void BuildAccessWord(const char* scrambled, char* word);

// Examines the arguments from index 1 on. Neither switch is turned off again; once master
// mode is on, later arguments are not compared with the word.
void ApplySwitches(int argc, const char* const* argv, const char* accessWord, Switches& switches);

// Compares two Windows-1251 texts without regard to letter case (Latin and Cyrillic).
bool EqualIgnoringCase(const char* a, const char* b);
