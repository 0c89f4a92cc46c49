// What a start does about another copy, for every way Windows answers the mark.
#include <gtest/gtest.h>

#include "app/one_copy_rules.h"

namespace {

TEST(OneCopy, TheMarksAnswerFromCreateMutex) {
  struct Case {
    const char* what;
    bool gotHandle;
    unsigned long lastError;
    MarkAnswer answer;
  };
  const Case cases[] = {
      {"made anew", true, 0, MarkAnswer::kTaken},
      {"opened: another copy made it", true, kErrorAlreadyExists, MarkAnswer::kHeldByAnother},
      // A copy run as administrator made it: a normal start may not open it, and a copy runs.
      {"refused: a copy with other rights made it", false, kErrorAccessDenied, MarkAnswer::kRefused},
      {"no mark at all (out of resources)", false, 1450, MarkAnswer::kNone},
      {"no mark, a name taken by another kind of object", false, 6, MarkAnswer::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(MarkAnswerOf(c.gotHandle, c.lastError), c.answer) << c.what;
}

TEST(OneCopy, NextStepOfAStart) {
  struct Case {
    const char* what;
    MarkAnswer mark;
    bool windowVisible;
    unsigned waitedMs;
    StartStep step;
  };
  const Case cases[] = {
      {"the only copy", MarkAnswer::kTaken, false, 0, StartStep::kRunAsOnlyCopy},
      {"the only copy, after the first one went", MarkAnswer::kTaken, false, 4000, StartStep::kRunAsOnlyCopy},
      {"no mark to be had", MarkAnswer::kNone, false, 0, StartStep::kRunWithoutMark},
      {"a copy with its window up", MarkAnswer::kHeldByAnother, true, 0, StartStep::kShowRunningCopy},
      {"a copy run as administrator, its window up", MarkAnswer::kRefused, true, 0, StartStep::kShowRunningCopy},
      {"a copy starting or closing: no window yet", MarkAnswer::kHeldByAnother, false, 0, StartStep::kLookAgain},
      {"a closing copy run as administrator", MarkAnswer::kRefused, false, 5000, StartStep::kLookAgain},
      {"a copy that shows its window at the last look", MarkAnswer::kHeldByAnother, true, kOtherCopyWaitMs,
       StartStep::kShowRunningCopy},
      {"just before the wait ends", MarkAnswer::kHeldByAnother, false, kOtherCopyWaitMs - kLookAgainEveryMs,
       StartStep::kLookAgain},
      {"a copy that never shows a window", MarkAnswer::kHeldByAnother, false, kOtherCopyWaitMs, StartStep::kGiveUp},
      {"the same, run as administrator", MarkAnswer::kRefused, false, kOtherCopyWaitMs, StartStep::kGiveUp},
  };
  for (const Case& c : cases) EXPECT_EQ(NextStartStep(c.mark, c.windowVisible, c.waitedMs), c.step) << c.what;
}

}  // namespace
