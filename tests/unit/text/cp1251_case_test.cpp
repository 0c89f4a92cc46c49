#include "text/cp1251_case.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Both alphabets of Windows-1251 in matching order; the compiler turns them into
// Windows-1251 bytes, independently of our table.
const std::string kUpper =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯЂЃЄЅІЇЈЉЊЋЌЎЏҐ";
const std::string kLower =
    "abcdefghijklmnopqrstuvwxyzабвгдеёжзийклмнопрстуфхцчшщъыьэюяђѓєѕіїјљњћќўџґ";

TEST(Cp1251Case, SourceTextsAreWindows1251) {
  // One byte per letter: 26 Latin, 33 Russian, 14 other Cyrillic letters.
  ASSERT_EQ(kUpper.size(), 73u);
  ASSERT_EQ(kLower.size(), 73u);
}

TEST(Cp1251Case, EveryLetterHasItsPair) {
  for (std::size_t i = 0; i < kUpper.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Cp1251ToUpper(kLower[i]), kUpper[i]);
    EXPECT_EQ(Cp1251ToLower(kUpper[i]), kLower[i]);
    EXPECT_EQ(Cp1251ToUpper(kUpper[i]), kUpper[i]);
    EXPECT_EQ(Cp1251ToLower(kLower[i]), kLower[i]);
  }
}

TEST(Cp1251Case, EveryOtherByteStaysAsItIs) {
  for (int value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    if (kUpper.find(c) != std::string::npos || kLower.find(c) != std::string::npos) {
      continue;
    }
    SCOPED_TRACE(value);
    EXPECT_EQ(Cp1251ToUpper(c), c);
    EXPECT_EQ(Cp1251ToLower(c), c);
  }
}

}  // namespace
