// The progress report's decisions: captions, bar and the end of a phase.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/progress.h"

namespace {

// Runs reports through the decision as the panel does and records what became visible.
struct ProgressRun {
  int lastPhase = 0;
  std::vector<std::string> captionsWritten;
  int bar = 0;
  int dfuDonePosts = 0;

  void Report(int phase, int percent) {
    const ProgressStep step = DecideProgress(lastPhase, phase, percent);
    bar = step.endsPhase ? 0 : step.barPosition;
    if (step.caption != nullptr) captionsWritten.emplace_back(step.caption);
    if (step.postDfuDone) ++dfuDonePosts;
    lastPhase = step.nextLastPhase;
  }
};

TEST(ProgressReport, CaptionWrittenOncePerPhaseChange) {
  ProgressRun run;
  run.Report(PHASE_WRITE_CU, 20);
  run.Report(PHASE_WRITE_CU, 50);
  run.Report(PHASE_DETACH, 30);
  run.Report(PHASE_WRITE_CU, 60);
  ASSERT_EQ(run.captionsWritten.size(), 2u);
  EXPECT_EQ(run.captionsWritten[0], "Запись прошивки CU");
  EXPECT_EQ(run.captionsWritten[1], "Запись прошивки CU");
  EXPECT_EQ(run.bar, 60);
  EXPECT_EQ(run.dfuDonePosts, 0);
}

TEST(ProgressReport, HundredPercentEndsThePhase) {
  struct Case {
    int phase;
    int dfuDonePosts;
  };
  for (const Case c : {Case{PHASE_WRITE_CU, 1}, Case{PHASE_ERASE_CU, 0}, Case{PHASE_WRITE_LCD, 0}}) {
    ProgressRun run;
    run.Report(c.phase, 40);
    run.Report(c.phase, 100);
    EXPECT_EQ(run.bar, 0) << c.phase;
    EXPECT_EQ(run.captionsWritten.back(), "") << c.phase;
    EXPECT_EQ(run.dfuDonePosts, c.dfuDonePosts) << c.phase;
    EXPECT_EQ(run.lastPhase, 0) << c.phase;
  }
}

TEST(ProgressReport, APhaseAfterAnEndedOneShowsItsCaptionAgain) {
  ProgressRun run;
  run.Report(PHASE_WRITE_LCD, 50);
  run.Report(PHASE_WRITE_LCD, 100);
  run.Report(PHASE_WRITE_LCD, 10);
  ASSERT_EQ(run.captionsWritten.size(), 3u);
  EXPECT_EQ(run.captionsWritten[2], "Запись прошивки LCD");
  EXPECT_EQ(run.bar, 10);
}

TEST(ProgressReport, EraseThenWriteSwitchesCaptions) {
  ProgressRun run;
  run.Report(PHASE_ERASE_CU, 0);
  run.Report(PHASE_ERASE_CU, 100);
  run.Report(PHASE_WRITE_CU, 0);
  run.Report(PHASE_WRITE_CU, 120);
  const std::vector<std::string> expected{"Стирание прошивки CU", "", "Запись прошивки CU", ""};
  EXPECT_EQ(run.captionsWritten, expected);
  EXPECT_EQ(run.dfuDonePosts, 1);
}

}  // namespace
