#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/identity_reply.h"

namespace {

struct IdnCase {
  const char* name;
  std::string reply;
  int result;
  ModelCode code;
  std::string modelName;
  std::string cuVersion;
  std::string serialNumber;
};

const std::string kLong5 = "ORSEL-5" + std::string(113, 'A');  // 120 characters

const IdnCase kIdnCases[] = {
    {"latin_5", "ORSEL-5310,V2.05,SN051234\r", 1, MODEL_R5, "ORSEL-5310", "2.05", "051234"},
    {"cyrillic_5", "ОРСЕЛ-5310,V2.05,SN051234\r", 1, MODEL_R5, "ОРСЕЛ-5310", "2.05", "051234"},
    {"latin_8", "ORSEL-8120,V3.10,SN000777\r", 1, MODEL_R8, "ORSEL-8120", "3.10", "000777"},
    {"cyrillic_8", "ОРСЕЛ-8120,V3.10,SN000777\r\n", 1, MODEL_R8, "ОРСЕЛ-8120", "3.10", "000777"},
    {"latin_7", "ORSEL-7100,712345,VERSION123\r", 1, MODEL_R7, "ORSEL-7100", "1.23", "712345"},
    {"cyrillic_7", "ОРСЕЛ-7100,712345,VERSION123\r", 1, MODEL_R7, "ОРСЕЛ-7100", "1.23", "712345"},
    // Leading characters: 5xxx and 8xxx split from the reply's start, 7xxx from the word.
    {"leading_5", ">> ORSEL-5310,V2.05,SN051234\r", 1, MODEL_R5, ">> ORSEL-5310", "2.05", "051234"},
    {"leading_7", "\r\n>> ORSEL-7100,712345,VERSION123\r", 1, MODEL_R7, "ORSEL-7100", "1.23", "712345"},
    // Two product words: the earlier table row decides, not the earlier position.
    {"two_words_row_order", "ORSEL-8120,V3.10,SN1 ORSEL-5\r", 1, MODEL_R5, "ORSEL-8120", "3.10", "1 ORSEL-5"},
    {"cyrillic_row_before_latin", "ORSEL-7100,1,VERSION2 ОРСЕЛ-7200,99,VERSION345\r", 1, MODEL_R7, "ОРСЕЛ-7200",
     "3.45", "99"},
    // Only the first 127 characters of a 5xxx or 8xxx reply are split.
    {"cut_127_drops_serial", kLong5 + ",V2.05,SN1\r", 1, MODEL_R5, kLong5.substr(0, 31), "2.05", ""},
    {"cut_127_inside_version", kLong5 + "XXX,V2.05,SN1\r", 1, MODEL_R5, kLong5.substr(0, 31), "2.", ""},
    // A 7xxx reply is split from its word whatever stands before it.
    {"seven_far_in", std::string(150, '.') + "ORSEL-7100,712345,VERSION123\r", 1, MODEL_R7, "ORSEL-7100", "1.23",
     "712345"},
    // Missing commas or carriage return: fields run to the end or stay empty.
    {"no_comma_5", "ORSEL-5310\r", 1, MODEL_R5, "ORSEL-5310\r", "", ""},
    {"one_comma_5", "ORSEL-5310,V2.05\r", 1, MODEL_R5, "ORSEL-5310", "2.05\r", ""},
    {"no_cr_5", "ORSEL-5310,V2.05,SN051234", 1, MODEL_R5, "ORSEL-5310", "2.05", "051234"},
    {"comma_last_5", "ORSEL-5310,", 1, MODEL_R5, "ORSEL-5310", "", ""},
    {"comma_and_one_5", "ORSEL-5310,V", 1, MODEL_R5, "ORSEL-5310", "", ""},
    {"second_skip_past_end_5", "ORSEL-5310,V2.05,S", 1, MODEL_R5, "ORSEL-5310", "2.05", ""},
    {"no_comma_7", "ORSEL-7100\r", 1, MODEL_R7, "ORSEL-7100\r", "", ""},
    {"one_comma_7", "ORSEL-7100,712345\r", 1, MODEL_R7, "ORSEL-7100", "", "712345\r"},
    {"skip_to_end_7", "ORSEL-7100,712345,VERSION", 1, MODEL_R7, "ORSEL-7100", "", "712345"},
    {"skip_past_end_7", "ORSEL-7100,712345,VER", 1, MODEL_R7, "ORSEL-7100", "", "712345"},
    // Version of the 7xxx series: a point after the first character; empty stays empty.
    {"empty_version_7", "ORSEL-7100,712345,VERSION\r", 1, MODEL_R7, "ORSEL-7100", "", "712345"},
    {"one_digit_version_7", "ORSEL-7100,712345,VERSION1\r", 1, MODEL_R7, "ORSEL-7100", "1.", "712345"},
    {"long_version_7", "ORSEL-7100,1,VERSION" + std::string(40, '9') + "\r", 1, MODEL_R7, "ORSEL-7100",
     "9." + std::string(29, '9'), "1"},
    {"long_serial_5", "ORSEL-5310,V2.05,SN" + std::string(40, '7') + "\r", 1, MODEL_R5, "ORSEL-5310", "2.05",
     std::string(31, '7')},
    // No product word.
    {"lowercase_word", "orsel-5310,V2.05,SN051234\r", 0, MODEL_UNKNOWN, "", "", ""},
    {"other_series", "ORSEL-6100,V1,SN1\r", 0, MODEL_UNKNOWN, "", "", ""},
    {"empty_reply", "", 0, MODEL_UNKNOWN, "", "", ""},
    {"garbage", "\x01\x02\xFF\xFE%s%n\r", 0, MODEL_UNKNOWN, "", "", ""},
};

class IdnReplyTest : public ::testing::TestWithParam<IdnCase> {};

TEST_P(IdnReplyTest, SplitsFields) {
  const IdnCase& c = GetParam();
  DeviceIdentity identity;
  std::memset(&identity, 'z', sizeof identity);  // stale texts from an earlier instrument
  identity.displayId[31] = '\0';
  identity.modelCode = 99;
  EXPECT_EQ(ParseIdentityReply(c.reply.c_str(), identity), c.result);
  EXPECT_EQ(identity.modelCode, c.code);
  EXPECT_EQ(identity.modelName, c.modelName);
  EXPECT_EQ(identity.cuVersion, c.cuVersion);
  EXPECT_EQ(identity.serialNumber, c.serialNumber);
  EXPECT_STREQ(identity.displayId, "");
}

INSTANTIATE_TEST_SUITE_P(Replies, IdnReplyTest, ::testing::ValuesIn(kIdnCases),
                         [](const auto& row) { return std::string(row.param.name); });

struct DisplayReplyCase {
  const char* name;
  std::string reply;
  std::string displayId;
};

const DisplayReplyCase kDisplayReplyCases[] = {
    {"with_cr", "ordsp43a_R5M_lcd(V1.2A)\r", "ordsp43a_R5M_lcd(V1.2A)"},
    {"stops_at_first_cr", "AB_C\rmore\r", "AB_C"},
    {"no_cr", "AB_C(1)", "AB_C(1)"},
    {"empty", "", ""},
    {"cr_only", "\r", ""},
    {"too_long", std::string(40, 'Q') + "\r", std::string(31, 'Q')},
};

class DisplayReplyTest : public ::testing::TestWithParam<DisplayReplyCase> {};

TEST_P(DisplayReplyTest, KeepsTextUpToCarriageReturn) {
  const DisplayReplyCase& c = GetParam();
  DeviceIdentity identity{};
  std::strcpy(identity.displayId, "stale");
  TakeDisplayIdReply(c.reply.c_str(), identity);
  EXPECT_EQ(identity.displayId, c.displayId);
}

INSTANTIATE_TEST_SUITE_P(Replies, DisplayReplyTest, ::testing::ValuesIn(kDisplayReplyCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
