// Finding and identifying the instrument through the registry's serial-port list, the
// reconnect question, and device commands on the wire, against the simulated instruments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/device_identity.h"
#include "link/identification.h"
#include "link/link.h"
#include "link/link_io.h"
#include "link/link_state.h"
#include "link_harness.h"
#include "panel/private_messages.h"
#include "panel/workflow_state.h"

namespace {

class PortDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearRecorded();
    OnReceived(nullptr);
    g_shell.MasterMode = 0;
    SetLinkNotifyWindow(NotifyWindow());
    ClearCommandQueue();
    ResetInFlightCommand();
  }
  void TearDown() override {
    CloseLink();
    OnReceived(nullptr);
    ClearCommandQueue();
    ResetInFlightCommand();
    PumpFor(50);
  }
};

struct IdentityCase {
  const char* role;
  ModelCode code;
  std::string modelName;
  std::string serialNumber;
  std::string cuVersion;
  std::string displayId;
};

// The Cyrillic product words as the instrument sends them: Windows-1251 bytes.
const IdentityCase kIdentityCases[] = {
    {"lat5", MODEL_R5, "ORSEL-5310", "051234", "2.05", "ordsp43a_R5M_lcd(V1.2A)"},
    {"cyr7", MODEL_R7, "\xCE\xD0\xD1\xC5\xCB-7100", "712345", "1.23", "ordsp43a_R7M_lcd(V1.2A)"},
    {"lat8", MODEL_R8, "ORSEL-8120", "051234", "3.10", "ordsp43a_R8M_lcd(V1.2A)"},
    {"cyr5", MODEL_R5, "\xCE\xD0\xD1\xC5\xCB-5310", "051234", "2.05", "ordsp43a_R5M_lcd(V1.2A)"},
    {"slow", MODEL_R5, "ORSEL-5310", "051234", "2.05", "ordsp43a_R5M_lcd(V1.2A)"},
};

TEST_F(PortDiscoveryTest, EachSeriesIsIdentified) {
  for (const IdentityCase& c : kIdentityCases) {
    SCOPED_TRACE(c.role);
    SetSerialPorts({Port(c.role).com});
    const std::size_t before = ReceivedBy(c.role).size();
    ASSERT_NE(OpenLink(false), nullptr);
    EXPECT_TRUE(LinkIsOpen());
    EXPECT_EQ(g_deviceIdentity.modelCode, c.code);
    EXPECT_EQ(std::string(g_deviceIdentity.modelName), c.modelName);
    EXPECT_EQ(std::string(g_deviceIdentity.serialNumber), c.serialNumber);
    EXPECT_EQ(std::string(g_deviceIdentity.cuVersion), c.cuVersion);
    EXPECT_EQ(std::string(g_deviceIdentity.displayId), c.displayId);
    EXPECT_EQ(ReceivedBy(c.role).substr(before), "*IDN?\r*IDLCD\r");
    CloseLink();
    ParseDisplayId();
    EXPECT_EQ(std::string(g_deviceIdentity.displayModel), "ORDSP43A");
    EXPECT_EQ(std::string(g_deviceIdentity.displayVersion), "v1.2a");
  }
}

TEST_F(PortDiscoveryTest, PortsThatDoNotIdentifyAreSkipped) {
  SetSerialPorts({"COM99", Port("silent").com, Port("noword").com, Port("garbage").com, Port("lat5").com});
  const std::size_t silentBefore = ReceivedBy("silent").size();
  const std::size_t nowordBefore = ReceivedBy("noword").size();
  const ULONGLONG start = GetTickCount64();
  ASSERT_NE(OpenLink(false), nullptr);
  std::printf("port search over an absent, a silent, a wordless, a garbage port and the instrument: %llu ms\n",
              GetTickCount64() - start);
  EXPECT_EQ(g_deviceIdentity.modelCode, MODEL_R5);
  // A port that does not identify gets the question only.
  EXPECT_EQ(ReceivedBy("silent").substr(silentBefore), "*IDN?\r");
  EXPECT_EQ(ReceivedBy("noword").substr(nowordBefore), "*IDN?\r");
}

// A port that never takes a byte (a paired radio port whose far end is away) costs its write
// limit, then counts as no instrument, and the search goes on to the instrument.
TEST_F(PortDiscoveryTest, APortThatTakesNoDataIsPassedOver) {
  SetSerialPorts({Port("stalled").com, Port("lat5").com});
  const ULONGLONG start = GetTickCount64();
  ASSERT_NE(OpenLink(false), nullptr);
  const ULONGLONG took = GetTickCount64() - start;
  std::printf("port search over a port that takes no data and the instrument: %llu ms\n", took);
  EXPECT_EQ(g_deviceIdentity.modelCode, MODEL_R5);
  EXPECT_EQ(ReceivedBy("stalled"), "");
  // The stalled port costs its write limit of 506 ms (500 and one millisecond a byte).
  EXPECT_GE(took, 506u);
  EXPECT_LT(took, 4000u);
}

TEST_F(PortDiscoveryTest, TheFirstEnumeratedInstrumentIsTaken) {
  SetSerialPorts({Port("cyr7").com, Port("lat5").com});
  const std::size_t before = ReceivedBy("lat5").size();
  ASSERT_NE(OpenLink(false), nullptr);
  EXPECT_EQ(g_deviceIdentity.modelCode, MODEL_R7);
  EXPECT_EQ(ReceivedBy("lat5").size(), before);
}

TEST_F(PortDiscoveryTest, MasterModeDoesNotAskForTheDisplay) {
  g_shell.MasterMode = 1;
  SetSerialPorts({Port("lat8").com});
  std::strcpy(g_deviceIdentity.displayId, "stale");
  const std::size_t before = ReceivedBy("lat8").size();
  ASSERT_NE(OpenLink(false), nullptr);
  EXPECT_EQ(g_deviceIdentity.modelCode, MODEL_R8);
  EXPECT_STREQ(g_deviceIdentity.displayId, "");
  EXPECT_EQ(ReceivedBy("lat8").substr(before), "*IDN?\r");
}

// Only what has arrived by the first poll that finds bytes is the reply.
TEST_F(PortDiscoveryTest, SplitIdentificationUsesTheFirstPiece) {
  SetSerialPorts({Port("split").com});
  ASSERT_NE(OpenLink(false), nullptr);
  EXPECT_EQ(g_deviceIdentity.modelCode, MODEL_R5);
  EXPECT_EQ(std::string(g_deviceIdentity.modelName), "ORSEL-5310");
  EXPECT_EQ(std::string(g_deviceIdentity.cuVersion), "2");
  EXPECT_EQ(std::string(g_deviceIdentity.serialNumber), "");
}

TEST_F(PortDiscoveryTest, NoPortsNoLink) {
  RemoveSerialPortKey();
  EXPECT_EQ(OpenLink(false), nullptr);
  EXPECT_FALSE(LinkIsOpen());
  SetSerialPorts({});
  EXPECT_EQ(OpenLink(true), nullptr);
  SetSerialPorts({Port("silent").com, Port("noword").com});
  EXPECT_EQ(OpenLink(false), nullptr);
  EXPECT_FALSE(LinkIsOpen());
}

TEST_F(PortDiscoveryTest, RegistryValuesAreReadWithinTheirBuffers) {
  RemoveSerialPortKey();
  // Data that fills the whole 128-byte buffer without a closing zero: skipped.
  std::vector<char> full(128, 'A');
  SetSerialPortValue("\\Device\\LinkTest00", REG_BINARY, full.data(), 128);
  const std::string com = Port("lat5").com;
  SetSerialPortValue("\\Device\\LinkTest01", REG_SZ, com.c_str(), static_cast<DWORD>(com.size() + 1));
  EXPECT_NE(OpenLink(false), nullptr);
  CloseLink();

  // Data too long for the buffer ends the search, even with an instrument behind it.
  RemoveSerialPortKey();
  std::vector<char> tooLong(129, 'A');
  SetSerialPortValue("\\Device\\LinkTest00", REG_BINARY, tooLong.data(), 129);
  SetSerialPortValue("\\Device\\LinkTest01", REG_SZ, com.c_str(), static_cast<DWORD>(com.size() + 1));
  EXPECT_EQ(OpenLink(false), nullptr);

  // A name that fills its buffer ends the search too.
  RemoveSerialPortKey();
  SetSerialPortValue(std::string(130, 'N'), REG_SZ, com.c_str(), static_cast<DWORD>(com.size() + 1));
  EXPECT_EQ(OpenLink(false), nullptr);
}

TEST_F(PortDiscoveryTest, OpenLinkOnAnOpenLinkEndsTheOldThreads) {
  const int threadsBefore = RunningThreads();
  ASSERT_TRUE(OpenLinkOn("lat5", true));
  const std::size_t oldBefore = ReceivedBy("lat5").size();
  SetSerialPorts({Port("lat8").com});
  const std::size_t before = ReceivedBy("lat8").size();
  ASSERT_NE(OpenLink(false), nullptr);
  ASSERT_EQ(SendText("*IDHW\r"), 0);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) == 1; }, 3000));
  PumpFor(300);
  EXPECT_EQ(CountOf(WM_LINK_RECEIVED), 1u);
  EXPECT_EQ(CountOf(WM_LINK_SENDING), 1u);
  EXPECT_EQ(ReceivedBy("lat8").substr(before), "*IDN?\r*IDLCD\r*IDHW\r");
  EXPECT_EQ(ReceivedBy("lat5").size(), oldBefore);
  EXPECT_TRUE(ThreadsSettleAt(threadsBefore + 1));  // the exchange thread alone
  CloseLink();
  EXPECT_TRUE(ThreadsSettleAt(threadsBefore));
}

TEST_F(PortDiscoveryTest, CloseLinkOnAClosedLinkDoesNothing) {
  CloseLink();
  CloseLink();
  EXPECT_FALSE(LinkIsOpen());
}

TEST_F(PortDiscoveryTest, DeclinedReconnectDropsWaitingCommandsAndKeepsTheOneInFlight) {
  EXPECT_EQ(SubmitCommand({CMD_QUERY_MODE, 0, 0}), -51);
  EXPECT_EQ(SubmitCommand({CMD_LCD_PASSTHROUGH, 0, 0}), 0);
  AnswerBoxesWith(IDNO);
  EXPECT_EQ(AskReconnect(NotifyWindow(), false), RECONNECT_DECLINED);
  ASSERT_EQ(BoxTexts().size(), 1u);
  EXPECT_EQ(BoxTexts()[0], "Отсутствует связь с прибором!\n\nПопытаться соединиться ещё раз?");
  EXPECT_EQ(InFlightCommand().kind, CMD_QUERY_MODE);
  SendNextCommand();  // nothing waits any more: idle
  EXPECT_EQ(InFlightCommand().kind, CMD_NONE);
}

TEST_F(PortDiscoveryTest, AcceptedReconnectResendsTheCommandInFlight) {
  EXPECT_EQ(SubmitCommand({CMD_SET_MODE, 6, 0}), -51);
  SetSerialPorts({Port("lat5").com});
  const std::size_t before = ReceivedBy("lat5").size();
  AnswerBoxesWith(IDYES);
  EXPECT_EQ(AskReconnect(NotifyWindow(), true), RECONNECT_OK);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) == 1; }, 3000));
  EXPECT_EQ(LastReceivedBytes(), "OK\r");
  EXPECT_EQ(ReceivedBy("lat5").substr(before), "*IDN?\r*IDLCD\r;SYST:MODE 6\r");
}

TEST_F(PortDiscoveryTest, AcceptedReconnectWithoutInstrumentFails) {
  SetSerialPorts({Port("silent").com});
  AnswerBoxesWith(IDYES);
  EXPECT_EQ(AskReconnect(NotifyWindow(), false), RECONNECT_FAILED);
  SetSerialPorts({Port("lat5").com});
  EXPECT_EQ(AskReconnect(NotifyWindow(), false), RECONNECT_OK);
  EXPECT_TRUE(LinkIsOpen());
}

// Every command kind on the wire, each sent when the previous one was answered.
TEST_F(PortDiscoveryTest, CommandsGoOutOneAtATimeWithTheirExactBytes) {
  SetSerialPorts({Port("cyr8").com});
  ASSERT_NE(OpenLink(false), nullptr);
  const std::size_t before = ReceivedBy("cyr8").size();
  static const char data[] = {'\x01', '\0', '%', '\xFF', '\r'};
  const std::vector<LinkCommand> commands = {
      {CMD_IDN, 0, 0},
      {CMD_IDHW, 0, 0},
      {CMD_IDLCD, 0, 0},
      {CMD_SET_MODE, 6, 0},
      {CMD_QUERY_MODE, 0, 0},
      {CMD_LCD_PASSTHROUGH, 0, 0},
      {CMD_HMI_CONNECT, 0, 0},
      {CMD_HMI_UPLOAD, sizeof data, 115200},
      {CMD_RAW_DATA, reinterpret_cast<std::uintptr_t>(data), sizeof data},
      {CMD_HMI_RESET, 0, 0},
  };
  std::vector<std::string> replies;
  OnReceived([&replies](const LinkMessage& m) {
    replies.push_back(m.bytes);
    SendNextCommand();
  });
  for (const LinkCommand& command : commands) {
    EXPECT_EQ(SubmitCommand(command), 0);
  }
  ASSERT_TRUE(PumpUntil([&replies, &commands] { return replies.size() == commands.size(); }, 10000));
  EXPECT_EQ(InFlightCommand().kind, CMD_NONE);
  const std::string ff("\xFF\xFF\xFF", 3);
  EXPECT_EQ(ReceivedBy("cyr8").substr(before),
            "*IDN?\r*IDHW\r*IDLCD\r;SYST:MODE 6\r;SYST:MODE?\r;SET:FWLCDON\rconnect" + ff +
                "whmi-wri 5,115200,a" + ff + std::string(data, sizeof data) + "rest" + ff);
  ASSERT_EQ(replies.size(), commands.size());
  EXPECT_EQ(replies[4], "6\r");
  EXPECT_EQ(replies[5], "OK\r");
  EXPECT_EQ(replies[6].substr(0, 5), "comok");
  EXPECT_EQ(replies[7], "\x05");
  EXPECT_EQ(replies[8], "\x05");
  EXPECT_EQ(CountOf(WM_LINK_TIMEOUT), 0u);
}

TEST_F(PortDiscoveryTest, BadCommandsSendNothing) {
  SetSerialPorts({Port("lat5").com});
  ASSERT_NE(OpenLink(false), nullptr);
  const std::size_t before = ReceivedBy("lat5").size();
  // Kind 0 leaves the link idle, so the next command is sent (and refused) at once.
  EXPECT_EQ(SubmitCommand({CMD_NONE, 0, 0}), ERR_BAD_COMMAND);
  EXPECT_EQ(SubmitCommand({11, 0, 0}), ERR_BAD_COMMAND);
  // Kind 11 stays in flight, so a good command waits behind it and nothing goes out.
  EXPECT_EQ(InFlightCommand().kind, 11);
  EXPECT_EQ(SubmitCommand({CMD_IDN, 0, 0}), 0);
  PumpFor(300);
  EXPECT_TRUE(Recorded().empty());
  EXPECT_EQ(ReceivedBy("lat5").size(), before);
  // Once the refused command is given up, the waiting one goes out.
  SendNextCommand();
  EXPECT_EQ(InFlightCommand().kind, CMD_IDN);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) == 1; }, 3000));
  EXPECT_EQ(ReceivedBy("lat5").substr(before), "*IDN?\r");
}

}  // namespace
