// The simulator's --port specifications.
#include <gtest/gtest.h>

#include "port_config.h"

namespace {

TEST(SimPortConfig, CountsAndDefaults) {
  struct Case {
    const char* spec;
    long passThroughWrong;
    long connectWrong;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"passthrough-wrong=3", 3, 0},
      {"passthrough-wrong=always", sim::kAlways, 0},
      {"passthrough-reply=NO", sim::kAlways, 0},
      {"passthrough-reply=NO,passthrough-wrong=2", 2, 0},
      {"connect-wrong=15", 0, 15},
      {"connect-reply=como", 0, sim::kAlways},
  };
  for (const Case& c : cases) {
    sim::PortConfig config;
    std::string error;
    ASSERT_TRUE(sim::ParseSpec(c.spec, config, error)) << c.spec << ": " << error;
    EXPECT_EQ(config.passThroughWrong, c.passThroughWrong) << c.spec;
    EXPECT_EQ(config.connectWrong, c.connectWrong) << c.spec;
  }
}

TEST(SimPortConfig, ValuesTakenApart) {
  sim::PortConfig config;
  std::string error;
  ASSERT_TRUE(sim::ParseSpec(
      "series=7,script=cyr,pace=2.5,silent-block=4,reset-reply=\\x9A\\r,mode-reply=6,stall-after=9,stall-noise-ms=20",
      config, error));
  EXPECT_EQ(config.series, 7);
  EXPECT_EQ(config.model, "\xCE\xD0\xD1\xC5\xCB-7100");
  EXPECT_EQ(config.version, "123");
  EXPECT_DOUBLE_EQ(config.pace, 2.5);
  EXPECT_EQ(config.silentBlock, 4);
  EXPECT_EQ(config.resetReply, "\x9A\r");
  EXPECT_EQ(config.modeReply, "6");
  EXPECT_EQ(config.stallAfter, 9);
  EXPECT_EQ(config.stallNoiseMs, 20);
}

TEST(SimPortConfig, RefusesWhatItDoesNotKnow) {
  for (const char* spec : {"series=6", "mode=loud", "colour=red", "noequals", "bad-block=x", "connect-wrong=-2",
                           "pace=-1", "pace=fast", "stall-noise-ms=-5"}) {
    sim::PortConfig config;
    std::string error;
    EXPECT_FALSE(sim::ParseSpec(spec, config, error)) << spec;
    EXPECT_FALSE(error.empty()) << spec;
  }
}

TEST(SimPortConfig, EscapesInReplyTexts) {
  EXPECT_EQ(sim::Unescaped("OK\\r"), "OK\r");
  EXPECT_EQ(sim::Unescaped("a\\x2Cb\\n\\\\"), "a,b\n\\");
  EXPECT_EQ(sim::Unescaped("end\\"), "end\\");
}

}  // namespace
