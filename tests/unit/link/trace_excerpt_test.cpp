#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/trace_excerpt.h"

namespace {

struct ExcerptCase {
  const char* name;
  std::string block;
  std::size_t maxChars;
  std::string excerpt;
};

const ExcerptCase kCases[] = {
    {"short_text", std::string("*IDN?\r", 6), 11, "*IDN?\r"},
    {"cut_at_max", "whmi-wri 1048576,115200,a", 11, "whmi-wri 10"},
    {"stops_at_zero", std::string("ab\0cd", 5), 11, "ab"},
    {"leading_zero", std::string("\0abc", 4), 11, ""},
    {"percent_kept", "%s%n%d", 11, "%s%n%d"},
    {"read_width", "comok ORDSP43A/r14", 7, "comok O"},
    {"count_limits", std::string("\x05" "stale", 1), 7, "\x05"},
    {"empty", "", 7, ""},
};

class TraceExcerptTest : public ::testing::TestWithParam<ExcerptCase> {};

TEST_P(TraceExcerptTest, TakesLeadingCharacters) {
  const ExcerptCase& c = GetParam();
  char out[16];
  std::memset(out, 'x', sizeof out);
  const std::size_t n = TraceExcerpt(c.block.data(), c.block.size(), c.maxChars, out);
  EXPECT_EQ(std::string(out), c.excerpt);
  EXPECT_EQ(n, c.excerpt.size());
}

INSTANTIATE_TEST_SUITE_P(Blocks, TraceExcerptTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
