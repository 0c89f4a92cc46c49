#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/command_dispatch.h"
#include "link/command_encoding.h"

namespace {

struct EncodingCase {
  const char* name;
  LinkCommand command;
  std::string bytes;  // exactly what goes on the wire; empty: nothing
};

const std::string kFF3("\xFF\xFF\xFF", 3);

const EncodingCase kEncodingCases[] = {
    {"idn", {CMD_IDN, 0, 0}, "*IDN?\r"},
    {"idhw", {CMD_IDHW, 0, 0}, "*IDHW\r"},
    {"idlcd", {CMD_IDLCD, 0, 0}, "*IDLCD\r"},
    {"set_mode_6", {CMD_SET_MODE, 6, 0}, ";SYST:MODE 6\r"},
    {"set_mode_negative", {CMD_SET_MODE, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(-12)), 0},
     ";SYST:MODE -12\r"},
    {"query_mode", {CMD_QUERY_MODE, 0, 0}, ";SYST:MODE?\r"},
    {"passthrough", {CMD_LCD_PASSTHROUGH, 0, 0}, ";SET:FWLCDON\r"},
    {"connect", {CMD_HMI_CONNECT, 0, 0}, "connect" + kFF3},
    {"upload_1mib", {CMD_HMI_UPLOAD, 1048576, 115200}, "whmi-wri 1048576,115200,a" + kFF3},
    {"upload_zero", {CMD_HMI_UPLOAD, 0, 115200}, "whmi-wri 0,115200,a" + kFF3},
    {"upload_extremes",
     {CMD_HMI_UPLOAD, static_cast<std::uintptr_t>(0x80000000u), INT32_MIN},
     "whmi-wri -2147483648,-2147483648,a" + kFF3},
    {"reset", {CMD_HMI_RESET, 0, 0}, "rest" + kFF3},
    {"idle_kind", {CMD_NONE, 0, 0}, ""},
    {"raw_data_has_no_text", {CMD_RAW_DATA, 0, 0}, ""},
    {"kind_11", {11, 0, 0}, ""},
    {"negative_kind", {-1, 0, 0}, ""},
};

class EncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingTest, ProducesExactBytes) {
  const EncodingCase& c = GetParam();
  char out[1024];
  std::memset(out, 'x', sizeof out);
  const std::size_t n = EncodeCommandText(c.command, out, sizeof out);
  EXPECT_EQ(std::string(out, n), c.bytes);
  EXPECT_EQ(out[n], '\0');
}

INSTANTIATE_TEST_SUITE_P(AllKinds, EncodingTest, ::testing::ValuesIn(kEncodingCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Encoding, SizesNamedForTheWire) {
  char out[64];
  EXPECT_EQ(EncodeCommandText({CMD_SET_MODE, 6, 0}, out, sizeof out), 13u);
  EXPECT_EQ(EncodeCommandText({CMD_HMI_CONNECT, 0, 0}, out, sizeof out), 10u);
  // The longest text: two ten-digit negative numbers, 38 bytes with its zero byte.
  EXPECT_EQ(EncodeCommandText({CMD_HMI_UPLOAD, static_cast<std::uintptr_t>(0x80000000u), INT32_MIN}, out,
                              sizeof out) + 1,
            38u);
}

TEST(Encoding, TooSmallBufferGivesEmptyText) {
  char out[8];
  EXPECT_EQ(EncodeCommandText({CMD_HMI_UPLOAD, 1048576, 115200}, out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(EncodeCommandText({CMD_LCD_PASSTHROUGH, 0, 0}, out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
}

// A recording stand-in for the link's hand-over operations.
struct Wire {
  bool open = true;
  std::string text;
  std::string block;
  int textCalls = 0;
  int blockCalls = 0;
};
Wire g_wire;

const LinkOutput kRecordingOutput{
    [] { return g_wire.open; },
    [](const char* text) {
      if (!g_wire.open) return ERR_PORT_CLOSED;
      ++g_wire.textCalls;
      g_wire.text = text;
      return 0;
    },
    [](const void* bytes, std::uint32_t count) {
      if (!g_wire.open) return ERR_PORT_CLOSED;
      ++g_wire.blockCalls;
      g_wire.block.assign(static_cast<const char*>(bytes), count);
      return 0;
    },
};

struct DispatchCase {
  const char* name;
  bool open;
  LinkCommand command;
  int result;
  int textCalls;
  int blockCalls;
};

const char kBlock[] = {'\x05', '\0', 'a', '%', '\xFF'};

const DispatchCase kDispatchCases[] = {
    {"text_sent", true, {CMD_IDN, 0, 0}, 0, 1, 0},
    {"text_port_closed", false, {CMD_IDN, 0, 0}, ERR_PORT_CLOSED, 0, 0},
    {"kind_0", true, {CMD_NONE, 0, 0}, ERR_BAD_COMMAND, 0, 0},
    {"kind_11", true, {11, 0, 0}, ERR_BAD_COMMAND, 0, 0},
    {"kind_0_port_closed", false, {CMD_NONE, 0, 0}, ERR_BAD_COMMAND, 0, 0},
    {"raw_sent", true, {CMD_RAW_DATA, reinterpret_cast<std::uintptr_t>(kBlock), 5}, 0, 0, 1},
    {"raw_port_closed", false, {CMD_RAW_DATA, reinterpret_cast<std::uintptr_t>(kBlock), 5}, ERR_PORT_CLOSED, 0,
     0},
    {"raw_too_long", true, {CMD_RAW_DATA, reinterpret_cast<std::uintptr_t>(kBlock), 4113}, ERR_BAD_COMMAND, 0, 0},
    {"raw_negative_count", true, {CMD_RAW_DATA, reinterpret_cast<std::uintptr_t>(kBlock), -1}, ERR_BAD_COMMAND, 0,
     0},
};

class DispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTest, HandsOverOrRefuses) {
  const DispatchCase& c = GetParam();
  g_wire = Wire{};
  g_wire.open = c.open;
  char commandText[1024];
  EXPECT_EQ(DispatchCommand(c.command, commandText, sizeof commandText, kRecordingOutput), c.result);
  EXPECT_EQ(g_wire.textCalls, c.textCalls);
  EXPECT_EQ(g_wire.blockCalls, c.blockCalls);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DispatchTest, ::testing::ValuesIn(kDispatchCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Dispatch, RawDataGoesOutUnchanged) {
  g_wire = Wire{};
  char commandText[1024];
  ASSERT_EQ(DispatchCommand({CMD_RAW_DATA, reinterpret_cast<std::uintptr_t>(kBlock), 5}, commandText,
                            sizeof commandText, kRecordingOutput),
            0);
  EXPECT_EQ(g_wire.block, std::string(kBlock, 5));
}

TEST(Dispatch, TextKindsGoOutAsEncoded) {
  g_wire = Wire{};
  char commandText[1024];
  ASSERT_EQ(DispatchCommand({CMD_SET_MODE, 6, 0}, commandText, sizeof commandText, kRecordingOutput), 0);
  EXPECT_EQ(g_wire.text, ";SYST:MODE 6\r");
  ASSERT_EQ(DispatchCommand({CMD_HMI_RESET, 0, 0}, commandText, sizeof commandText, kRecordingOutput), 0);
  EXPECT_EQ(g_wire.text, "rest" + kFF3);
}

}  // namespace
