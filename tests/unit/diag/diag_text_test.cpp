/*
 * Checks the text helpers for diagnostic output: turning line feeds into line ends in place,
 * formatting into a fixed buffer, skipping a leading clear marker and building a title from a
 * program path. The line end cases run as one parameterised test each, the marker and title cases
 * as loops over a table. The formatting tests go through a variadic wrapper, since FormatDiagText
 * takes a va_list. Several buffers are filled with 'z' first, so that a missing terminating zero
 * shows up.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "diag/diag_text.h"

namespace {

struct LineEndCase {
  const char* name;
  std::string text;
  // Counts the terminating zero: "a\r\nb" needs 5.
  std::size_t capacity;
  std::string converted;
  // Characters of the input that survive, not of the output: "a\nb" keeps 3 while the converted
  // length is 4.
  std::size_t kept;
};

// Each feed takes two places in the output, and a cut removes whole input characters from the end.
// "ab\n" with capacity 4 has three places beside the zero but would need four, so the feed goes
// and "ab" stays. A return already before a feed is not recognised as part of a line end, hence
// "\r\r\n".
const LineEndCase kLineEndCases[] = {
    {"letter_feed_letter", "a\nb", DIAG_TEXT_SIZE, "a\r\nb", 3},
    {"existing_return_stays", "x\r\n", DIAG_TEXT_SIZE, "x\r\r\n", 3},
    {"feeds_only", "\n\n", DIAG_TEXT_SIZE, "\r\n\r\n", 2},
    {"no_feed", "Write  *IDN?", DIAG_TEXT_SIZE, "Write  *IDN?", 12},
    {"empty", "", DIAG_TEXT_SIZE, "", 0},
    {"feed_first", "\nend", DIAG_TEXT_SIZE, "\r\nend", 4},
    {"exact_fit", "a\nb", 5, "a\r\nb", 3},
    {"cut_drops_letters_from_the_end", "a\nbc", 5, "a\r\nb", 3},
    {"cut_drops_the_last_letter", "a\nb", 4, "a\r\n", 2},
    {"cut_never_splits_a_line_end", "ab\n", 4, "ab", 2},
    {"feeds_cut_to_whole_pairs", "\n\n\n", 6, "\r\n\r\n", 2},
    {"room_for_the_zero_only", "", 1, "", 0},
};

class LineEndTest : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(LineEndTest, ConvertsInPlaceWithinTheCapacity) {
  const LineEndCase& c = GetParam();
  // The buffer is exactly the capacity, so the sanitizers see any write past it.
  std::vector<char> buffer(c.capacity, 'z');
  // The zero is copied too, so a new case must keep its text size plus one within its capacity.
  std::memcpy(buffer.data(), c.text.c_str(), c.text.size() + 1);
  // No case expects 99, so a call that leaves the count unset fails.
  std::size_t kept = 99;
  const std::size_t length = ConvertLineEnds(buffer.data(), c.text.size(), c.capacity, &kept);
  EXPECT_EQ(kept, c.kept);
  EXPECT_EQ(length, c.converted.size());
  // Reading up to the first zero checks the terminator along with the text.
  EXPECT_EQ(std::string(buffer.data()), c.converted);
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Texts, LineEndTest, ::testing::ValuesIn(kLineEndCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The attribute lets the compiler check the arguments against the format. It needs this separate
// declaration, because GCC does not accept it in this position on a definition.
DiagText Format(std::vector<char>& buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
DiagText Format(std::vector<char>& buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const DiagText text = FormatDiagText(buffer.data(), buffer.size(), format, args);
  va_end(args);
  return text;
}

TEST(FormatDiagTextTest, CountsBeforeAndAfterTheConversion) {
  std::vector<char> buffer(DIAG_TEXT_SIZE);
  const DiagText two = Format(buffer, "a\nb");
  EXPECT_EQ(two.produced, 3);
  EXPECT_EQ(two.converted, 4u);
  EXPECT_STREQ(buffer.data(), "a\r\nb");

  const DiagText empty = Format(buffer, "%s", "");
  EXPECT_EQ(empty.produced, 0);
  EXPECT_EQ(empty.converted, 0u);
  EXPECT_STREQ(buffer.data(), "");
}

TEST(FormatDiagTextTest, TrafficAsAnArgumentKeepsItsPercentSigns) {
  std::vector<char> buffer(DIAG_TEXT_SIZE);
  // The percent sequences are in the argument, not in the format, so all 7 characters come out as
  // they are. The lone return stays single because only feeds are converted.
  const DiagText text = Format(buffer, "%s", "%s%n%d\r");
  EXPECT_EQ(text.produced, 7);
  EXPECT_STREQ(buffer.data(), "%s%n%d\r");
}

TEST(FormatDiagTextTest, LongTextIsCutToTheBuffer) {
  std::vector<char> buffer(DIAG_TEXT_SIZE);
  const std::string letters(3000, 'w');
  const DiagText cut = Format(buffer, "%s", letters.c_str());
  // Of 3000 letters 1023 remain, as the last of the 1024 places is for the zero.
  EXPECT_EQ(cut.produced, 1023);
  EXPECT_EQ(cut.converted, 1023u);
  EXPECT_EQ(buffer[1023], '\0');

  // Line feeds double when converted: 511 of them fill the buffer, the rest is dropped.
  const std::string feeds(1000, '\n');
  const DiagText lines = Format(buffer, "%s", feeds.c_str());
  // `produced` is the count after the cut, not the 1000 feeds asked for. 511 pairs take 1022
  // places; another pair would need 1024 beside the zero.
  EXPECT_EQ(lines.produced, 511);
  EXPECT_EQ(lines.converted, 1022u);
  EXPECT_EQ(std::string(buffer.data()).substr(1018), "\r\n\r\n");

  // A feed that fits only without its carriage return goes, and the letter after it too.
  const std::string feedAtTheEnd = std::string(1022, 'm') + "\nz";
  const DiagText dropped = Format(buffer, "%s", feedAtTheEnd.c_str());
  // The 'z' alone would fit in the last place, but the cut works from the end, so nothing behind a
  // dropped feed survives.
  EXPECT_EQ(dropped.produced, 1022);
  EXPECT_EQ(std::string(buffer.data()), std::string(1022, 'm'));
  // One letter less: the feed fits with its carriage return, the letter after it does not.
  const std::string feedFits = std::string(1021, 'm') + "\nz";
  const DiagText kept = Format(buffer, "%s", feedFits.c_str());
  // 1021 letters and one pair take exactly the 1023 places.
  EXPECT_EQ(kept.produced, 1022);
  EXPECT_EQ(std::string(buffer.data()), std::string(1021, 'm') + "\r\n");
}

TEST(FormatDiagTextTest, FormatErrorGivesNoText) {
  std::setlocale(LC_ALL, "C");
  std::vector<char> buffer(DIAG_TEXT_SIZE, 'z');
  const DiagText text = Format(buffer, "%ls", L"\u20AC");  // no narrow form in the C locale
  // A failed format reports -1, which tells it apart from an empty text with 0.
  EXPECT_EQ(text.produced, -1);
  EXPECT_EQ(text.converted, 0u);
  EXPECT_STREQ(buffer.data(), "");
}

struct MarkerCase {
  const char* format;
  bool clear;
  const char* rest;
};

TEST(SkipClearMarkerTest, OnlyTheLeadingPairClears) {
  // One pair at most is skipped: "~#~#" leaves "~#". Half a marker, or one further in, stays in
  // the text.
  const MarkerCase cases[] = {
      {"~#Write", true, "Write"}, {"~#", true, ""},     {"~Write", false, "~Write"},
      {"#~x", false, "#~x"},      {"~", false, "~"},    {"", false, ""},
      {"a~#", false, "a~#"},      {"~#~#", true, "~#"},
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.format);
    // Starts as the opposite of the expected value, so the call has to write the flag in either
    // case.
    bool clear = !c.clear;
    EXPECT_STREQ(SkipClearMarker(c.format, &clear), c.rest);
    EXPECT_EQ(clear, c.clear);
  }
}

struct TitleCase {
  const char* path;
  std::size_t size;
  const char* title;
};

TEST(BuildDiagTitleTest, NameAfterTheLastBackslash) {
  // The size includes the zero: with 10, the seven characters of "Out of " leave two for the name,
  // "Fi". Only backslashes separate, so a path with forward slashes is taken whole.
  const TitleCase cases[] = {
      {"C:\\Program Files\\Loader\\FirmwareLoader.exe", DIAG_TITLE_SIZE, "Out of FirmwareLoader.exe"},
      {"Z:\\a\\b\\c\\x.exe", DIAG_TITLE_SIZE, "Out of x.exe"},
      {"loader.exe", DIAG_TITLE_SIZE, "Out of loader.exe"},
      {"C:\\dir\\", DIAG_TITLE_SIZE, "Out of "},
      {"C:\\FirmwareLoader.exe", 10, "Out of Fi"},
      {"C:/unix/style.exe", DIAG_TITLE_SIZE, "Out of C:/unix/style.exe"},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<char> title(c.size, 'z');
    BuildDiagTitle(c.path, title.data(), title.size());
    EXPECT_STREQ(title.data(), c.title);
  }
}

}  // namespace
