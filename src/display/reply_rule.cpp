#include "display/reply_rule.h"

#include <cstring>

#include "link/link_command.h"

namespace {

constexpr int kModePauseMs = 2000;
constexpr int kHandshakePauseMs = 2000;
constexpr int kAnnouncePauseMs = 2500;
constexpr int kRepeatPauseMs = 1000;
constexpr int kBlockPauseMs = 30;

bool BeginsWith(const char* reply, const char* expected) {
  return std::strncmp(reply, expected, std::strlen(expected)) == 0;
}

ReplyDecision Submit(int pauseMs, std::int32_t next, int retryCount) {
  return ReplyDecision{UploadStep::Submit, pauseMs, next, retryCount, false, false};
}

ReplyDecision Step(UploadStep step, int pauseMs, int retryCount) {
  return ReplyDecision{step, pauseMs, CMD_NONE, retryCount, false, false};
}

// The command is repeated after a wrong reply while the count allows, else the upload fails.
ReplyDecision RepeatOrFail(std::int32_t kind, int retryCount, int limit) {
  if (retryCount <= limit) {
    return Submit(kRepeatPauseMs, kind, retryCount + 1);
  }
  return Step(UploadStep::Fail, 0, retryCount);
}

ReplyDecision AfterBlock(const char* reply, int retryCount, std::uint32_t remaining) {
  if (reply[0] != '\x05') {
    return Step(UploadStep::Fail, 0, retryCount);
  }
  return Step(remaining > 0 ? UploadStep::SendBlock : UploadStep::EndOfData, kBlockPauseMs, retryCount);
}

}  // namespace

ReplyDecision DecideReply(std::int32_t inFlightKind, const char* reply, int retryCount, std::uint32_t remaining) {
  if (reply == nullptr) {
    reply = "err\r";
  }
  switch (inFlightKind) {
    case CMD_SET_MODE:
      return Submit(kModePauseMs, CMD_QUERY_MODE, retryCount);
    case CMD_QUERY_MODE:
      if (BeginsWith(reply, "6\r")) {
        return Submit(kModePauseMs, CMD_LCD_PASSTHROUGH, 1);
      }
      return Step(UploadStep::Fail, 0, retryCount);
    case CMD_LCD_PASSTHROUGH:
      if (BeginsWith(reply, "OK\r")) {
        return Submit(kHandshakePauseMs, CMD_HMI_CONNECT, 1);
      }
      return RepeatOrFail(CMD_LCD_PASSTHROUGH, retryCount, PASSTHROUGH_RETRY_LIMIT);
    case CMD_HMI_CONNECT:
      if (BeginsWith(reply, "comok")) {
        ReplyDecision decision = Submit(kAnnouncePauseMs, CMD_HMI_UPLOAD, retryCount);
        decision.startProgressTimer = true;
        return decision;
      }
      return RepeatOrFail(CMD_HMI_CONNECT, retryCount, CONNECT_RETRY_LIMIT);
    case CMD_HMI_UPLOAD: {
      ReplyDecision decision = AfterBlock(reply, retryCount, remaining);
      decision.handshakeOver = true;
      return decision;
    }
    case CMD_RAW_DATA:
      return AfterBlock(reply, retryCount, remaining);
    case CMD_HMI_RESET:
      return Step(UploadStep::Complete, 0, retryCount);
    default:
      return Step(UploadStep::Ignore, 0, retryCount);
  }
}

bool IsUploadCommand(std::int32_t kind) { return kind >= CMD_SET_MODE && kind <= CMD_RAW_DATA; }
