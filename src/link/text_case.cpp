#include "link/text_case.h"

namespace {

struct CasePair {
  unsigned char upper;
  unsigned char lower;
};

// The letters outside the two contiguous ranges (Latin A-Z and Cyrillic А-Я), as Windows-1251
// codes: Ђ Ѓ Љ Њ Ќ Ћ Џ Ў Ј Ґ Ё Є Ї І Ѕ.
constexpr CasePair kScattered[] = {
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
    {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
    {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
};

}  // namespace

char Cp1251Upper(char c) {
  const auto b = static_cast<unsigned char>(c);
  if ((b >= 'a' && b <= 'z') || b >= 0xE0) {
    return static_cast<char>(b - 0x20);
  }
  for (const CasePair& pair : kScattered) {
    if (b == pair.lower) {
      return static_cast<char>(pair.upper);
    }
  }
  return c;
}

char Cp1251Lower(char c) {
  const auto b = static_cast<unsigned char>(c);
  if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDF)) {
    return static_cast<char>(b + 0x20);
  }
  for (const CasePair& pair : kScattered) {
    if (b == pair.upper) {
      return static_cast<char>(pair.lower);
    }
  }
  return c;
}
