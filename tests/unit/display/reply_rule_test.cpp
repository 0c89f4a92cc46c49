// The display upload's answer to every reply: the rows of the exchange and their edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/reply_rule.h"
#include "link/link_command.h"

namespace {

using S = UploadStep;

struct Row {
  const char* what;
  std::int32_t inFlight;
  const char* reply;  // nullptr: the link delivered no bytes at all
  int retryCount;
  std::uint32_t remaining;
  S step;
  int pauseMs;
  std::int32_t next;
  int retryAfter;
  bool handshakeOver;
  bool startTimer;
};

const Row kRows[] = {
    // The mode command's reply is not examined.
    {"mode set, OK", CMD_SET_MODE, "OK\r", 0, 10, S::Submit, 2000, CMD_QUERY_MODE, 0, false, false},
    {"mode set, garbage", CMD_SET_MODE, "\x9A\x81", 3, 10, S::Submit, 2000, CMD_QUERY_MODE, 3, false, false},
    {"mode set, no reply", CMD_SET_MODE, nullptr, 0, 10, S::Submit, 2000, CMD_QUERY_MODE, 0, false, false},
    // The mode is confirmed only by "6\r" at the start of the reply to the query.
    {"mode 6", CMD_QUERY_MODE, "6\r", 0, 10, S::Submit, 2000, CMD_LCD_PASSTHROUGH, 1, false, false},
    {"mode 6 and more", CMD_QUERY_MODE, "6\r\n;", 5, 10, S::Submit, 2000, CMD_LCD_PASSTHROUGH, 1, false, false},
    {"mode 6 without CR fails at once", CMD_QUERY_MODE, "6", 1, 10, S::Fail, 0, CMD_NONE, 1, false, false},
    {"mode 5", CMD_QUERY_MODE, "5\r", 1, 10, S::Fail, 0, CMD_NONE, 1, false, false},
    {"mode query, no reply", CMD_QUERY_MODE, nullptr, 1, 10, S::Fail, 0, CMD_NONE, 1, false, false},
    // Pass-through: "OK\r" goes on to connect; anything else repeats while the count is 10 or less.
    {"pass-through OK", CMD_LCD_PASSTHROUGH, "OK\r", 4, 10, S::Submit, 2000, CMD_HMI_CONNECT, 1, false, false},
    {"pass-through OK and more", CMD_LCD_PASSTHROUGH, "OK\rOK\r", 1, 10, S::Submit, 2000, CMD_HMI_CONNECT, 1, false, false},
    {"pass-through OK without CR", CMD_LCD_PASSTHROUGH, "OK", 1, 10, S::Submit, 1000, CMD_LCD_PASSTHROUGH, 2, false, false},
    {"pass-through ok in lower case", CMD_LCD_PASSTHROUGH, "ok\r", 7, 10, S::Submit, 1000, CMD_LCD_PASSTHROUGH, 8, false, false},
    {"pass-through wrong at count 10", CMD_LCD_PASSTHROUGH, "ERR\r", 10, 10, S::Submit, 1000, CMD_LCD_PASSTHROUGH, 11, false, false},
    {"pass-through wrong at count 11", CMD_LCD_PASSTHROUGH, "ERR\r", 11, 10, S::Fail, 0, CMD_NONE, 11, false, false},
    {"pass-through, no reply counts as err", CMD_LCD_PASSTHROUGH, nullptr, 1, 10, S::Submit, 1000, CMD_LCD_PASSTHROUGH, 2, false, false},
    {"pass-through, empty reply", CMD_LCD_PASSTHROUGH, "", 3, 10, S::Submit, 1000, CMD_LCD_PASSTHROUGH, 4, false, false},
    // Connect: "comok" starts the announcement and the progress timer; repeats up to count 15.
    {"connect comok", CMD_HMI_CONNECT, "comok", 1, 10, S::Submit, 2500, CMD_HMI_UPLOAD, 1, false, true},
    {"connect comok with its fields", CMD_HMI_CONNECT, "comok ORDSP43A/r14\xFF\xFF\xFF", 6, 10, S::Submit, 2500, CMD_HMI_UPLOAD, 6, false, true},
    {"connect como", CMD_HMI_CONNECT, "como", 1, 10, S::Submit, 1000, CMD_HMI_CONNECT, 2, false, false},
    {"connect COMOK", CMD_HMI_CONNECT, "COMOK", 15, 10, S::Submit, 1000, CMD_HMI_CONNECT, 16, false, false},
    {"connect wrong at count 16", CMD_HMI_CONNECT, "\x1A\xFF\xFF\xFF", 16, 10, S::Fail, 0, CMD_NONE, 16, false, false},
    {"connect, no reply", CMD_HMI_CONNECT, nullptr, 2, 10, S::Submit, 1000, CMD_HMI_CONNECT, 3, false, false},
    // The announcement's answer ends the handshake pause and is judged like a block's.
    {"announced, data left", CMD_HMI_UPLOAD, "\x05", 1, 4097, S::SendBlock, 30, CMD_NONE, 1, true, false},
    {"announced, empty file", CMD_HMI_UPLOAD, "\x05", 1, 0, S::EndOfData, 30, CMD_NONE, 1, true, false},
    {"announcement refused", CMD_HMI_UPLOAD, "\x06", 1, 4097, S::Fail, 0, CMD_NONE, 1, true, false},
    {"announcement, no reply", CMD_HMI_UPLOAD, nullptr, 1, 4097, S::Fail, 0, CMD_NONE, 1, true, false},
    // Blocks: 0x05 first; the next block while data is left, else the end of data.
    {"block taken, data left", CMD_RAW_DATA, "\x05", 1, 4096, S::SendBlock, 30, CMD_NONE, 1, false, false},
    {"block taken, more bytes behind", CMD_RAW_DATA, "\x05\x1A", 1, 1, S::SendBlock, 30, CMD_NONE, 1, false, false},
    {"last block taken", CMD_RAW_DATA, "\x05", 1, 0, S::EndOfData, 30, CMD_NONE, 1, false, false},
    {"block refused", CMD_RAW_DATA, "\x06", 1, 4096, S::Fail, 0, CMD_NONE, 1, false, false},
    {"block answered late behind garbage", CMD_RAW_DATA, "\x9A\x05", 1, 4096, S::Fail, 0, CMD_NONE, 1, false, false},
    {"block, empty reply", CMD_RAW_DATA, "", 1, 0, S::Fail, 0, CMD_NONE, 1, false, false},
    {"block, no reply", CMD_RAW_DATA, nullptr, 1, 0, S::Fail, 0, CMD_NONE, 1, false, false},
    // Any reply to "rest" completes the upload.
    {"reset answered", CMD_HMI_RESET, "\x9A\xFF\xFF\xFF", 1, 0, S::Complete, 0, CMD_NONE, 1, false, false},
    {"reset answered with ERR", CMD_HMI_RESET, "ERR\r", 1, 0, S::Complete, 0, CMD_NONE, 1, false, false},
    {"reset, no reply", CMD_HMI_RESET, nullptr, 1, 0, S::Complete, 0, CMD_NONE, 1, false, false},
    // A reply while nothing or another kind is in flight only advances the queue.
    {"nothing in flight", CMD_NONE, "comok", 2, 10, S::Ignore, 0, CMD_NONE, 2, false, false},
    {"identification in flight", CMD_IDN, "\x05", 2, 10, S::Ignore, 0, CMD_NONE, 2, false, false},
    {"display query in flight", CMD_IDLCD, "OK\r", 2, 10, S::Ignore, 0, CMD_NONE, 2, false, false},
    {"unknown kind in flight", 11, nullptr, 2, 10, S::Ignore, 0, CMD_NONE, 2, false, false},
};

TEST(DisplayReplyRule, EveryRowOfTheExchange) {
  for (const Row& row : kRows) {
    const ReplyDecision d = DecideReply(row.inFlight, row.reply, row.retryCount, row.remaining);
    SCOPED_TRACE(row.what);
    EXPECT_EQ(d.step, row.step);
    EXPECT_EQ(d.pauseMs, row.pauseMs);
    EXPECT_EQ(d.next, row.next);
    EXPECT_EQ(d.retryCount, row.retryAfter);
    EXPECT_EQ(d.handshakeOver, row.handshakeOver);
    EXPECT_EQ(d.startProgressTimer, row.startTimer);
  }
}

// Sends of a command whose every reply is wrong, the first sending included, counted as the
// upload counts them: the start (or the reply before) sets the count to 1.
int SendsUntilFailure(std::int32_t kind) {
  int retryCount = 1;
  int sends = 1;
  for (;;) {
    const ReplyDecision d = DecideReply(kind, "ERR\r", retryCount, 10);
    if (d.step == S::Fail) return sends;
    EXPECT_EQ(d.next, kind);
    retryCount = d.retryCount;
    ++sends;
    if (sends > 100) return sends;
  }
}

TEST(DisplayReplyRule, AlwaysWrongRepliesEndAfterElevenPassThroughAndSixteenConnectSends) {
  EXPECT_EQ(SendsUntilFailure(CMD_LCD_PASSTHROUGH), 11);
  EXPECT_EQ(SendsUntilFailure(CMD_HMI_CONNECT), 16);
}

TEST(DisplayReplyRule, TheUploadsCommandsAreKinds4To10) {
  for (std::int32_t kind = -1; kind <= 12; ++kind) {
    const bool upload = kind >= CMD_SET_MODE && kind <= CMD_RAW_DATA;
    EXPECT_EQ(IsUploadCommand(kind), upload) << kind;
  }
}

}  // namespace
