// The display upload's first step, its commands, its blocks and its progress.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "display/upload_plan.h"

namespace {

TEST(DisplayUploadPlan, SeriesAndFirstCommand) {
  struct Case {
    ModelCode instrument;
    bool master;
    ModelCode file;
    ModelCode model;
    std::int32_t firstKind;
    std::uintptr_t firstParam;
  };
  const Case cases[] = {
      {MODEL_R5, false, MODEL_R7, MODEL_R5, CMD_LCD_PASSTHROUGH, 0},
      {MODEL_R8, true, MODEL_R5, MODEL_R8, CMD_LCD_PASSTHROUGH, 0},
      {MODEL_R7, false, MODEL_UNKNOWN, MODEL_R7, CMD_SET_MODE, 6},
      {MODEL_UNKNOWN, true, MODEL_R7, MODEL_R7, CMD_SET_MODE, 6},    // master mode: the file's series
      {MODEL_UNKNOWN, true, MODEL_R8, MODEL_R8, CMD_LCD_PASSTHROUGH, 0},
      {MODEL_UNKNOWN, false, MODEL_R5, MODEL_UNKNOWN, CMD_NONE, 0},  // not in master mode
      {MODEL_UNKNOWN, true, MODEL_UNKNOWN, MODEL_UNKNOWN, CMD_NONE, 0},
      {4, false, MODEL_R5, 4, CMD_NONE, 0},
      {-1, false, MODEL_R5, -1, CMD_NONE, 0},
  };
  for (const Case& c : cases) {
    const ModelCode model = UploadModelCode(c.instrument, c.master, c.file);
    EXPECT_EQ(model, c.model) << c.instrument << " " << c.master << " " << c.file;
    const LinkCommand first = FirstUploadCommand(model);
    EXPECT_EQ(first.kind, c.firstKind) << model;
    EXPECT_EQ(first.param1, c.firstParam) << model;
    EXPECT_EQ(first.param2, 0) << model;
  }
}

TEST(DisplayUploadPlan, FollowUpCommandsCarryTheirArguments) {
  const LinkCommand announce = FollowUpCommand(CMD_HMI_UPLOAD, 1048576);
  EXPECT_EQ(announce.kind, CMD_HMI_UPLOAD);
  EXPECT_EQ(announce.param1, 1048576u);
  EXPECT_EQ(announce.param2, 115200);
  for (std::int32_t kind : {CMD_QUERY_MODE, CMD_LCD_PASSTHROUGH, CMD_HMI_CONNECT}) {
    const LinkCommand c = FollowUpCommand(kind, 1048576);
    EXPECT_EQ(c.kind, kind);
    EXPECT_EQ(c.param1, 0u);
    EXPECT_EQ(c.param2, 0);
  }
}

TEST(DisplayUploadPlan, OnlySizesOfASigned32BitNumberAreAnnounced) {
  EXPECT_TRUE(UploadSizeFits(0));
  EXPECT_TRUE(UploadSizeFits(0x7FFFFFFF));
  EXPECT_FALSE(UploadSizeFits(0x80000000u));
  EXPECT_FALSE(UploadSizeFits(0xFFFFFFFFu));  // what a failed size query reports
  EXPECT_FALSE(UploadSizeFits(0x100000000ull));
}

std::vector<std::uint32_t> Blocks(std::uint32_t size) {
  std::vector<std::uint32_t> blocks;
  for (std::uint32_t remaining = size; remaining > 0; remaining -= NextBlockSize(remaining)) {
    blocks.push_back(NextBlockSize(remaining));
  }
  return blocks;
}

TEST(DisplayUploadPlan, FilesAreSentInBlocksOf4096) {
  EXPECT_EQ(Blocks(0), (std::vector<std::uint32_t>{}));
  EXPECT_EQ(Blocks(1), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(Blocks(4096), (std::vector<std::uint32_t>{4096}));
  EXPECT_EQ(Blocks(4097), (std::vector<std::uint32_t>{4096, 1}));
  EXPECT_EQ(Blocks(8192), (std::vector<std::uint32_t>{4096, 4096}));
  EXPECT_EQ(Blocks(1048576).size(), 256u);
}

TEST(DisplayUploadPlan, ProgressIsTheShareAlreadySent) {
  struct Case {
    std::uint32_t remaining, total;
    int percent;
  };
  const Case cases[] = {
      {1048576, 1048576, 0},  // at the answer to the announcement
      {1044480, 1048576, 0},
      {524288, 1048576, 50},
      {4096, 1048576, 99},
      {1, 4097, 99},
      {4096, 8192, 50},
      {1, 0xFFFFFFFFu, 99},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UploadProgress(c.remaining, c.total), c.percent) << c.remaining << "/" << c.total;
  }
}

TEST(DisplayUploadPlan, ProgressNeverReaches100WhileDataIsLeft) {
  for (std::uint32_t total : {1u, 2u, 99u, 100u, 101u, 4097u, 1048576u, 16777216u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    int last = 0;
    for (std::uint32_t remaining = total; remaining > 0; remaining -= NextBlockSize(remaining)) {
      const int percent = UploadProgress(remaining, total);
      EXPECT_GE(percent, last) << total;
      EXPECT_LE(percent, 99) << total;
      last = percent;
    }
    EXPECT_LE(UploadProgress(1, total), 99) << total;
  }
}

TEST(DisplayUploadPlan, ReplyWatchLimits) {
  EXPECT_EQ(ReplyWatchLimitMs(true, 500), 5500u);   // duplex: the link's 5000 ms after the pause
  EXPECT_EQ(ReplyWatchLimitMs(true, 0), 5000u);
  EXPECT_EQ(ReplyWatchLimitMs(true, -20), 5000u);
  EXPECT_EQ(ReplyWatchLimitMs(false, 500), 7500u);  // exchange: after the thread's own time-out
  EXPECT_EQ(ReplyWatchLimitMs(false, 0), 7000u);
}

}  // namespace
