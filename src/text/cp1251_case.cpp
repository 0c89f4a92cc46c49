#include "text/cp1251_case.h"

namespace {

struct LetterPair {
  unsigned char upper;
  unsigned char lower;
};

// The letters of Windows-1251 outside the two contiguous alphabets (Latin A-Z, Cyrillic
// 0xC0-0xDF / 0xE0-0xFF): Serbian, Macedonian, Ukrainian and Belarusian letters and Yo.
constexpr LetterPair kScatteredLetters[] = {
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
    {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
    {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
};

struct CaseTables {
  unsigned char toUpper[256];
  unsigned char toLower[256];
};

constexpr void AddPair(CaseTables& tables, unsigned upper, unsigned lower) {
  tables.toUpper[lower] = static_cast<unsigned char>(upper);
  tables.toLower[upper] = static_cast<unsigned char>(lower);
}

constexpr CaseTables BuildCaseTables() {
  CaseTables tables{};
  for (unsigned i = 0; i < 256; ++i) {
    tables.toUpper[i] = static_cast<unsigned char>(i);
    tables.toLower[i] = static_cast<unsigned char>(i);
  }
  for (unsigned i = 0; i < 26; ++i) {
    AddPair(tables, 'A' + i, 'a' + i);
  }
  for (unsigned i = 0; i < 32; ++i) {
    AddPair(tables, 0xC0 + i, 0xE0 + i);
  }
  for (const LetterPair& pair : kScatteredLetters) {
    AddPair(tables, pair.upper, pair.lower);
  }
  return tables;
}

constexpr CaseTables kCaseTables = BuildCaseTables();

}  // namespace

char Cp1251ToUpper(char c) {
  return static_cast<char>(kCaseTables.toUpper[static_cast<unsigned char>(c)]);
}

char Cp1251ToLower(char c) {
  return static_cast<char>(kCaseTables.toLower[static_cast<unsigned char>(c)]);
}
