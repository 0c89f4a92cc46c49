#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/identity_reply.h"

namespace {

struct SplitCase {
  const char* name;
  const char* displayId;
  std::string model;
  std::string version;
};

const SplitCase kSplitCases[] = {
    {"full_form", "ordsp43a_R5M_lcd(V1.2A)", "ORDSP43A", "v1.2a"},
    {"no_underscore", "ORDSP43(V1.0)", "", ""},
    {"empty", "", "", ""},
    {"one_underscore_paren_after", "ordsp43_lcd(V2.0)", "ORDSP43", "v2.0"},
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

}  // namespace
