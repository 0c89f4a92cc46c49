// What the taskbar button shows of an update, and which instructions ask for the technician.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "panel/instructions.h"
#include "panel/taskbar_rules.h"

namespace {

// One call of DecideButton and the view it must give. `what` goes only into the failure message,
// so a failed row can be found by its text.
struct ButtonCase {
  const char* what;
  bool underWay;
  int share;
  BoxMeaning box;
  ButtonView expected;
};

// Both fields count: the table test compares `completed` as well as the state, so a hidden button
// must also carry 0 and not a leftover share such as the 40 in the second row.
constexpr ButtonView kNone{ButtonState::None, 0};

// Every state the button takes, and each way into it.
const ButtonCase kButtonCases[] = {
    {"nothing runs, no box", false, 0, BoxMeaning::Plain, kNone},
    {"nothing runs, the bar left somewhere", false, 40, BoxMeaning::Plain, kNone},
    {"an update starting", true, 0, BoxMeaning::Plain, {ButtonState::Normal, 0}},
    {"an update halfway", true, 57, BoxMeaning::Plain, {ButtonState::Normal, 57}},
    {"the bar's report past its end", true, 104, BoxMeaning::Plain, {ButtonState::Normal, 100}},
    {"a share below nothing", true, -3, BoxMeaning::Plain, {ButtonState::Normal, 0}},
    {"a plain box during an update", true, 30, BoxMeaning::Plain, {ButtonState::Normal, 30}},
    {"the close question", true, 62, BoxMeaning::Question, {ButtonState::Paused, 62}},
    {"the retry question after the upload ended", false, 35, BoxMeaning::Question, {ButtonState::Paused, 35}},
    {"a question past the bar's end", true, 120, BoxMeaning::Question, {ButtonState::Paused, 100}},
    {"a failure's report", false, 12, BoxMeaning::Failure, {ButtonState::Error, 100}},
    {"a failure reported while the pass winds up", true, 0, BoxMeaning::Failure, {ButtonState::Error, 100}},
    {"a success's report", false, 0, BoxMeaning::Success, {ButtonState::Normal, 100}},
    {"a success reported at the bar's end", true, 100, BoxMeaning::Success, {ButtonState::Normal, 100}},
};

TEST(TaskbarButton, EveryStateOfTheTable) {
  for (const ButtonCase& c : kButtonCases) {
    const ButtonView view = DecideButton(c.underWay, c.share, c.box);
    // EXPECT rather than ASSERT, so one wrong row does not keep the later rows from being checked.
    EXPECT_EQ(view.state, c.expected.state) << c.what;
    EXPECT_EQ(view.completed, c.expected.completed) << c.what;
  }
}

TEST(TaskbarButton, NeverAShareAboveTheTotalNorAShareWithoutProgress) {
  for (const BoxMeaning box : {BoxMeaning::Plain, BoxMeaning::Question, BoxMeaning::Failure, BoxMeaning::Success}) {
    for (const bool underWay : {false, true}) {
      // Steps of 7 from -10 land exactly on 130: two shares below nothing (-10, -3), then 4 to 95
      // inside the range, then 102 to 130 above the total.
      for (int share = -10; share <= 130; share += 7) {
        const ButtonView view = DecideButton(underWay, share, box);
        EXPECT_GE(view.completed, 0);
        EXPECT_LE(view.completed, kButtonTotal);
        // The rule holds one way only: None demands 0, while 0 may also come with Normal, as for
        // an update that has just started.
        if (view.state == ButtonState::None) {
          EXPECT_EQ(view.completed, 0);
        }
      }
    }
  }
}

TEST(TaskbarButton, OnlyTheStepsAtTheInstrumentAskForTheTechnician) {
  EXPECT_TRUE(InstructionsNeedTheTechnician(INSTR_CONNECT));
  EXPECT_TRUE(InstructionsNeedTheTechnician(INSTR_UPDATE_CU));
  EXPECT_TRUE(InstructionsNeedTheTechnician(INSTR_UPDATE_LCD));
  // Read by content: a copy of the text is the same step.
  const std::string copy = INSTR_UPDATE_LCD;
  EXPECT_TRUE(InstructionsNeedTheTechnician(copy.c_str()));
  EXPECT_FALSE(InstructionsNeedTheTechnician(INSTR_CHOOSE_FILES));
  EXPECT_FALSE(InstructionsNeedTheTechnician(INSTR_WAIT));
  EXPECT_FALSE(InstructionsNeedTheTechnician(""));
  // No text and a null pointer both mean that nobody is asked for, so null has to be told apart
  // before any content is compared.
  EXPECT_FALSE(InstructionsNeedTheTechnician(nullptr));
}

}  // namespace
