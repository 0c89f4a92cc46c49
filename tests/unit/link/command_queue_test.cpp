#include <gtest/gtest.h>

#include <vector>

#include "link/command_queue.h"

namespace {

std::vector<LinkCommand> g_sent;
int g_sendResult = 0;

int RecordSend(const LinkCommand& command) {
  g_sent.push_back(command);
  return g_sendResult;
}

std::vector<std::int32_t> SentKinds() {
  std::vector<std::int32_t> kinds;
  for (const LinkCommand& c : g_sent) kinds.push_back(c.kind);
  return kinds;
}

class CommandQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sent.clear();
    g_sendResult = 0;
  }
  CommandQueue queue;
};

TEST_F(CommandQueueTest, ThreeSubmissionsGoOutOneAtATimeInOrder) {
  EXPECT_EQ(QueueOrSend(queue, {CMD_LCD_PASSTHROUGH, 0, 0}, RecordSend), 0);
  EXPECT_EQ(QueueOrSend(queue, {CMD_HMI_CONNECT, 0, 0}, RecordSend), 0);
  EXPECT_EQ(QueueOrSend(queue, {CMD_HMI_UPLOAD, 10, 115200}, RecordSend), 0);
  EXPECT_EQ(SentKinds(), (std::vector<std::int32_t>{CMD_LCD_PASSTHROUGH}));
  EXPECT_EQ(queue.waiting.size(), 2u);

  AdvanceQueue(queue, RecordSend);
  EXPECT_EQ(queue.inFlight.kind, CMD_HMI_CONNECT);
  AdvanceQueue(queue, RecordSend);
  EXPECT_EQ(queue.inFlight.kind, CMD_HMI_UPLOAD);
  EXPECT_EQ(queue.inFlight.param1, 10u);
  EXPECT_EQ(queue.inFlight.param2, 115200);
  EXPECT_EQ(SentKinds(), (std::vector<std::int32_t>{CMD_LCD_PASSTHROUGH, CMD_HMI_CONNECT, CMD_HMI_UPLOAD}));

  AdvanceQueue(queue, RecordSend);
  EXPECT_EQ(queue.inFlight.kind, CMD_NONE);
  EXPECT_EQ(g_sent.size(), 3u);
}

TEST_F(CommandQueueTest, IdleButWaitingCommandsQueueTheNewOneBehind) {
  QueueOrSend(queue, {CMD_IDN, 0, 0}, RecordSend);
  QueueOrSend(queue, {CMD_IDHW, 0, 0}, RecordSend);
  queue.inFlight = LinkCommand{};  // the reply handler gave up the command in flight
  EXPECT_EQ(QueueOrSend(queue, {CMD_IDLCD, 0, 0}, RecordSend), 0);
  EXPECT_EQ(SentKinds(), (std::vector<std::int32_t>{CMD_IDN}));
  AdvanceQueue(queue, RecordSend);
  AdvanceQueue(queue, RecordSend);
  EXPECT_EQ(SentKinds(), (std::vector<std::int32_t>{CMD_IDN, CMD_IDHW, CMD_IDLCD}));
}

TEST_F(CommandQueueTest, FailedSendKeepsTheSlotSoLaterCommandsWait) {
  g_sendResult = -51;
  EXPECT_EQ(QueueOrSend(queue, {CMD_QUERY_MODE, 0, 0}, RecordSend), -51);
  EXPECT_EQ(queue.inFlight.kind, CMD_QUERY_MODE);
  g_sendResult = 0;
  EXPECT_EQ(QueueOrSend(queue, {CMD_IDN, 0, 0}, RecordSend), 0);
  EXPECT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(queue.waiting.size(), 1u);
}

TEST_F(CommandQueueTest, BadKindOnIdleLinkReportsTheSendResult) {
  g_sendResult = 4;
  EXPECT_EQ(QueueOrSend(queue, {11, 0, 0}, RecordSend), 4);
  EXPECT_EQ(queue.inFlight.kind, 11);
}

TEST_F(CommandQueueTest, DropWaitingKeepsTheCommandInFlight) {
  QueueOrSend(queue, {CMD_SET_MODE, 6, 0}, RecordSend);
  QueueOrSend(queue, {CMD_QUERY_MODE, 0, 0}, RecordSend);
  QueueOrSend(queue, {CMD_LCD_PASSTHROUGH, 0, 0}, RecordSend);
  DropWaiting(queue);
  EXPECT_TRUE(queue.waiting.empty());
  EXPECT_EQ(queue.inFlight.kind, CMD_SET_MODE);
  EXPECT_EQ(queue.inFlight.param1, 6u);
  AdvanceQueue(queue, RecordSend);
  EXPECT_EQ(queue.inFlight.kind, CMD_NONE);
  EXPECT_EQ(g_sent.size(), 1u);
}

TEST_F(CommandQueueTest, AdvanceOnIdleEmptyQueueSendsNothing) {
  AdvanceQueue(queue, RecordSend);
  EXPECT_EQ(queue.inFlight.kind, CMD_NONE);
  EXPECT_TRUE(g_sent.empty());
}

}  // namespace
