// The simulated instrument's own commands, its manners and the pass-through knobs.
#include <gtest/gtest.h>

#include "sim_harness.h"

namespace {

using simtest::Harness;

TEST(SimInstrument, AnswersItsOwnCommands) {
  struct Case {
    const char* spec;
    const char* command;
    std::string reply;
  };
  const Case cases[] = {
      {"series=5", "*IDN?\r", "ORSEL-5310,V2.05,SN051234\r"},
      {"series=8,version=3.10,serial=800777", "*IDN?\r", "ORSEL-8120,V3.10,SN800777\r"},
      {"series=7", "*IDN?\r", "ORSEL-7100,051234,VERSION123\r"},
      {"series=7,script=cyr", "*IDN?\r", "\xCE\xD0\xD1\xC5\xCB-7100,051234,VERSION123\r"},
      {"mode=noword", "*IDN?\r", "DEVICE-100,V1.00,SN051234\r"},
      {"series=8", "*IDLCD\r", "ordsp43a_R8M_lcd(V1.2A)\r"},
      {"display=xy_R5M_lcd(V9)", "*IDLCD\r", "xy_R5M_lcd(V9)\r"},
      {"", "*IDHW\r", "HW1.0\r"},
      {"", ";SYST:MODE?\r", "0\r"},
      {"", ";SYST:MODE 6\r", "OK\r"},
      {"mode-reply=6", ";SYST:MODE?\r", "6"},
      {"", ";SET:FWLCDON\r", "OK\r"},
      {"", "what\r", "ERR\r"},
      {"mode=silent", "*IDN?\r", ""},
  };
  for (const Case& c : cases) {
    Harness sim(c.spec);
    EXPECT_EQ(sim.Ask(c.command), c.reply) << c.spec << " " << c.command;
  }
}

TEST(SimInstrument, TheModeIsKeptUntilAskedFor) {
  Harness sim;
  sim.Ask(";SYST:MODE 6\r");
  EXPECT_EQ(sim.Ask(";SYST:MODE?\r"), "6\r");
}

TEST(SimInstrument, GarbageModeAnswersEveryCommandWithNonsense) {
  Harness sim("mode=garbage");
  const std::string reply = sim.Ask("*IDN?\r");
  ASSERT_EQ(reply.size(), 12u);
  for (const char c : reply) EXPECT_NE(static_cast<unsigned char>(c) & 0x80, 0);
  EXPECT_NE(sim.Ask("*IDN?\r"), reply);
}

TEST(SimInstrument, SlowAndSplitReplies) {
  Harness slow("delay-ms=300");
  slow.Send("*IDN?\r", 10);
  EXPECT_DOUBLE_EQ(slow.NextDueMs(), 310);
  EXPECT_EQ(slow.Replies(309), "");
  EXPECT_EQ(slow.Replies(310), "ORSEL-5310,V2.05,SN051234\r");

  Harness split("split-ms=200");
  split.Send("*IDHW\r", 0);
  EXPECT_EQ(split.Replies(0), "HW1");
  EXPECT_EQ(split.Replies(199), "");
  EXPECT_EQ(split.Replies(200), ".0\r");
}

TEST(SimInstrument, CommandsAreAnsweredOneByOneAndLogged) {
  Harness sim;
  EXPECT_EQ(sim.Ask("*IDN?\r*IDLCD\r"), "ORSEL-5310,V2.05,SN051234\rordsp43a_R5M_lcd(V1.2A)\r");
  EXPECT_EQ(sim.events, (std::vector<std::string>{"instrument *IDN?", "instrument *IDLCD"}));
}

TEST(SimInstrument, WrongPassThroughRepliesNTimesOrAlways) {
  struct Case {
    const char* spec;
    std::vector<std::string> replies;  // to the first sends, in order
  };
  const Case cases[] = {
      {"", {"OK\r"}},
      {"passthrough-wrong=2", {"ERR\r", "ERR\r", "OK\r"}},
      {"passthrough-wrong=1,passthrough-reply=OK", {"OK", "OK\r"}},
      {"passthrough-reply=NO\\r", std::vector<std::string>(20, "NO\r")},
      {"passthrough-wrong=always", std::vector<std::string>(20, "ERR\r")},
  };
  for (const Case& c : cases) {
    Harness sim(c.spec);
    for (std::size_t i = 0; i < c.replies.size(); ++i) {
      EXPECT_FALSE(sim.instrument->PassThrough()) << c.spec << " send " << i;
      EXPECT_EQ(sim.Ask(";SET:FWLCDON\r", 1000.0 * static_cast<double>(i)), c.replies[i]) << c.spec << " send " << i;
    }
    EXPECT_EQ(sim.instrument->PassThrough(), c.replies.back() == "OK\r") << c.spec;
  }
}

TEST(SimInstrument, PassThroughHandsTheStreamToTheDisplayController) {
  Harness sim;
  sim.IntoPassThrough();
  // The instrument's own commands are no longer its own: the display controller knows none.
  EXPECT_EQ(sim.Ask("*IDN?\r" + simtest::kEnd), "");
  const std::string comok = sim.Ask("connect" + simtest::kEnd, 1000);
  EXPECT_EQ(comok.rfind("comok ", 0), 0u);
  EXPECT_EQ(comok.substr(comok.size() - 3), simtest::kEnd);
  // "rest" restarts the controller and the instrument answers for itself again.
  EXPECT_EQ(sim.Ask("rest" + simtest::kEnd, 2000), "\x9A" + simtest::kEnd);
  EXPECT_FALSE(sim.instrument->PassThrough());
  EXPECT_EQ(sim.Ask("*IDHW\r", 3000), "HW1.0\r");
}

// pieces-ms: the first byte alone, then pieces of at most eight bytes, each the given time
// after the one before; the instrument's replies and the display controller's alike.
TEST(SimInstrument, RepliesInPieces) {
  Harness sim("pieces-ms=10,pace=0");
  sim.Send("*IDN?\r", 0);
  const std::string whole = "ORSEL-5310,V2.05,SN051234\r";
  std::string got;
  std::vector<std::string> pieces;
  for (double at = 0; at <= 100; at += 1) {
    const std::string piece = sim.Replies(at);
    if (!piece.empty()) pieces.push_back(piece);
    got += piece;
  }
  EXPECT_EQ(got, whole);
  EXPECT_EQ(pieces, (std::vector<std::string>{"O", "RSEL-531", "0,V2.05,", "SN051234", "\r"}));
  sim.IntoPassThrough();
  sim.Replies();
  sim.Send("connect" + simtest::kEnd, 1000);
  EXPECT_EQ(sim.Replies(1000 + 5), "c");  // after the controller's 5 ms of work
  EXPECT_EQ(sim.Replies(1000 + 14), "");
  EXPECT_EQ(sim.Replies(1000 + 15), "omok ORD");
}

// stall-noise-ms: quiet until the port stalls and the reply already on its way has gone out,
// then a byte every N ms for 8 s, never an acknowledgement. Without the knob a stalled port
// stays quiet.
TEST(SimInstrument, AStalledPortCarriesNoiseWhenToldTo) {
  {
    Harness sim("stall-noise-ms=20,delay-ms=30");
    sim.Send("*IDHW\r", 0);
    sim.instrument->PortStalled(sim.At(0));
    EXPECT_EQ(sim.Replies(49), "HW1.0\r");
    EXPECT_DOUBLE_EQ(sim.NextDueMs(), 50);
    std::string noise = sim.Replies(60000);
    EXPECT_EQ(noise.size(), 8000u / 20u);
    for (const char c : noise) {
      EXPECT_NE(c, '\x05');
      EXPECT_NE(c, '\0');
    }
    EXPECT_LT(sim.NextDueMs(), 0);
  }
  {
    Harness sim("stall-noise-ms=20");
    sim.instrument->PortStalled(sim.At(100));
    EXPECT_DOUBLE_EQ(sim.NextDueMs(), 120);
    EXPECT_EQ(sim.Replies(139).size(), 1u);
  }
  {
    Harness sim("stall-after=10");
    sim.instrument->PortStalled(sim.At(0));
    EXPECT_LT(sim.NextDueMs(), 0);
    EXPECT_EQ(sim.Replies(60000), "");
  }
}

}  // namespace
