#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/identity_reply.h"
#include "link/text_case.h"

namespace {

struct SplitCase {
  const char* name;
  const char* displayId;
  std::string model;
  std::string version;
};

const SplitCase kSplitCases[] = {
    {"full_form", "nx4832k035_R5M_lcd(V1.2A)", "NX4832K035", "v1.2a"},
    {"no_underscore", "NX4832(V1.0)", "", ""},
    {"empty", "", "", ""},
    {"one_underscore_paren_after", "nx4832_lcd(V2.0)", "NX4832", "v2.0"},
    {"paren_before_first_underscore", "nx(A1)_R5M_(V3)", "NX(A1)", "v3"},
    {"paren_between_underscores_skipped", "a_(X)_b(Y)", "A", "y"},
    {"no_closing_paren", "a_R7M_(V1.0", "A", "v1.0"},
    {"empty_parens", "a_R7M_()", "A", ""},
    {"underscore_last", "ABC_", "ABC", ""},
    {"second_underscore_last", "ABC_R8M_", "ABC", ""},
    {"no_paren", "abc_R8M_V1", "ABC", ""},
    {"cyrillic", "дисплей_R5M_(ВЕРСИЯ)", "ДИСПЛЕЙ", "версия"},
    {"leading_underscore", "_R5M_(V9)", "", "v9"},
};

class SplitDisplayIdTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitDisplayIdTest, TakesModelAndVersion) {
  const SplitCase& c = GetParam();
  DeviceIdentity identity{};
  std::strcpy(identity.displayId, c.displayId);
  std::strcpy(identity.displayModel, "stale");
  std::strcpy(identity.displayVersion, "stale");
  SplitDisplayId(identity);
  EXPECT_EQ(identity.displayModel, c.model);
  EXPECT_EQ(identity.displayVersion, c.version);
}

INSTANTIATE_TEST_SUITE_P(Texts, SplitDisplayIdTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SplitDisplayId, UnterminatedIdIsReadOnlyWithinItsField) {
  DeviceIdentity identity{};
  std::memset(identity.displayId, 'a', sizeof identity.displayId);
  identity.displayId[3] = '_';
  identity.displayId[5] = '(';
  std::memset(identity.displayModel, 'Z', sizeof identity.displayModel);  // must not be read as the id's tail
  SplitDisplayId(identity);
  EXPECT_EQ(std::string(identity.displayModel), "AAA");
  EXPECT_EQ(std::string(identity.displayVersion), std::string(26, 'a'));
}

struct CaseRow {
  unsigned char upper;
  unsigned char lower;
};

// Every cased Windows-1251 letter pair, the Latin and Cyrillic ranges at their ends.
const CaseRow kCaseRows[] = {
    {'A', 'a'},   {'Z', 'z'},   {0xC0, 0xE0}, {0xDF, 0xFF}, {0xA8, 0xB8}, {0x80, 0x90}, {0x81, 0x83},
    {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC},
    {0xA5, 0xB4}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
};

TEST(Cp1251Case, LetterPairsMapBothWays) {
  for (const CaseRow& row : kCaseRows) {
    SCOPED_TRACE(static_cast<int>(row.upper));
    EXPECT_EQ(static_cast<unsigned char>(Cp1251Upper(static_cast<char>(row.lower))), row.upper);
    EXPECT_EQ(static_cast<unsigned char>(Cp1251Lower(static_cast<char>(row.upper))), row.lower);
    EXPECT_EQ(static_cast<unsigned char>(Cp1251Upper(static_cast<char>(row.upper))), row.upper);
    EXPECT_EQ(static_cast<unsigned char>(Cp1251Lower(static_cast<char>(row.lower))), row.lower);
  }
}

TEST(Cp1251Case, NonLettersStay) {
  const unsigned char nonLetters[] = {'0', '_', '(', '@', '[', '`', '{', 0x00, 0x7F,
                                      0x82, 0x95, 0xA0, 0xA4, 0xB0, 0xB5, 0xB9, 0xBB};
  for (unsigned char b : nonLetters) {
    SCOPED_TRACE(static_cast<int>(b));
    EXPECT_EQ(static_cast<unsigned char>(Cp1251Upper(static_cast<char>(b))), b);
    EXPECT_EQ(static_cast<unsigned char>(Cp1251Lower(static_cast<char>(b))), b);
  }
}

}  // namespace
