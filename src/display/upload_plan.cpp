#include "display/upload_plan.h"

ModelCode UploadModelCode(ModelCode instrument, bool masterMode, ModelCode file) {
  return instrument == MODEL_UNKNOWN && masterMode ? file : instrument;
}

LinkCommand FirstUploadCommand(ModelCode model) {
  switch (model) {
    case MODEL_R5:
    case MODEL_R8:
      return LinkCommand{CMD_LCD_PASSTHROUGH, 0, 0};
    case MODEL_R7:
      return LinkCommand{CMD_SET_MODE, 6, 0};
    default:
      return LinkCommand{CMD_NONE, 0, 0};
  }
}

LinkCommand FollowUpCommand(std::int32_t kind, std::uint32_t totalSize) {
  if (kind == CMD_HMI_UPLOAD) {
    return LinkCommand{CMD_HMI_UPLOAD, totalSize, HMI_UPLOAD_BAUD};
  }
  return LinkCommand{kind, 0, 0};
}

bool UploadSizeFits(std::uint64_t size) { return size <= 0x7FFFFFFFu; }

int UploadProgress(std::uint32_t remaining, std::uint32_t totalSize) {
  if (totalSize == 0) {
    return 0;
  }
  return static_cast<int>((1.0 - static_cast<double>(remaining) / static_cast<double>(totalSize)) * 100.0);
}

std::uint32_t NextBlockSize(std::uint32_t remaining) { return remaining < TFT_BLOCK_SIZE ? remaining : TFT_BLOCK_SIZE; }

std::uint32_t ReplyWatchLimitMs(bool duplexLink, std::int32_t postWriteDelayMs) {
  constexpr std::uint32_t kLinkReplyLimitMs = 5000;
  // Covers the delivery of the thread's own time-out.
  constexpr std::uint32_t kExchangeGraceMs = 2000;
  const std::uint32_t delay = postWriteDelayMs > 0 ? static_cast<std::uint32_t>(postWriteDelayMs) : 0;
  return kLinkReplyLimitMs + delay + (duplexLink ? 0 : kExchangeGraceMs);
}
