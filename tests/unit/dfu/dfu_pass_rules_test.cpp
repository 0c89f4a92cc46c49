/*
 * Checks the rules by which the front end reads a polled DFU operation: the progress to show, how
 * a tick ends, whether a failed pass offers a new cycle, whether a pass is under way, whether the
 * program may exit and which timer's ticks count. Four of the tests walk a table of inputs and
 * expected answers, so a new case is usually one more row. The first two rules take loose values,
 * while the under-way and exit rules take a whole DfuOperationRecord. The timer test alone carries
 * state from one call to the next, so the order of its lines matters.
 */
#include "dfu/dfu_pass_rules.h"

#include <gtest/gtest.h>

#include "dfuse/dfuse_codes.h"

namespace {

struct ProgressCase {
  std::int32_t operation;
  std::uint8_t percent;
  // The erase rows alone turn on this value; the other rows pass 7 throughout, and 7 must not
  // appear in their result.
  std::int64_t elapsed;
  // Filled in the order report, phase, value: {true, 3, 37} expects phase 3 with the bar at 37.
  // Unknown operations expect report false and zeros.
  TickProgress expected;
};

TEST(DfuTick, ProgressByOperation) {
  const ProgressCase cases[] = {
      {DFU_OP_DETACH, 30, 7, {true, 0, 30}},
      {DFU_OP_RETURN, 100, 7, {true, 1, 100}},
      {DFU_OP_UPLOAD, 5, 7, {true, 2, 5}},
      {DFU_OP_UPGRADE, 64, 7, {true, 4, 64}},
      // The erase bar shows elapsed seconds, not the kit's percent, and wraps after 101.
      {DFU_OP_ERASE, 100, 0, {true, 3, 0}},
      {DFU_OP_ERASE, 10, 37, {true, 3, 37}},
      {DFU_OP_ERASE, 10, 100, {true, 3, 100}},
      {DFU_OP_ERASE, 10, 101, {true, 3, 0}},
      {DFU_OP_ERASE, 10, 201, {true, 3, 100}},
      {DFU_OP_ERASE, 10, 250, {true, 3, 48}},
      {5, 50, 7, {false, 0, 0}},
      {-1, 50, 7, {false, 0, 0}},
  };
  for (const ProgressCase& c : cases) {
    // For an erase the value is the elapsed time modulo 101, so both ends of the bar can show: 100
    // stays 100, 101 becomes 0, and 250 - 2 * 101 gives 48.
    const TickProgress got = ProgressOfTick(c.operation, c.percent, c.elapsed);
    EXPECT_EQ(got.report, c.expected.report) << c.operation << " " << c.elapsed;
    EXPECT_EQ(got.phase, c.expected.phase) << c.operation << " " << c.elapsed;
    EXPECT_EQ(got.value, c.expected.value) << c.operation << " " << c.elapsed;
  }
}

struct OutcomeCase {
  std::int32_t operation;
  std::uint8_t percent;
  std::uint32_t errorCode;
  TickOutcome expected;
};

// At 100 percent an erase, a write and a return each have an ending of their own, while a detach
// still counts as running. DFUSE_OP_UNSUPPORTED is kept apart from the codes that give Failed.
TEST(DfuTick, OutcomeByPercentAndCode) {
  const OutcomeCase cases[] = {
      {DFU_OP_ERASE, 99, DFUSE_NOERROR, TickOutcome::Running},
      {DFU_OP_ERASE, 100, DFUSE_NOERROR, TickOutcome::EraseEnded},
      {DFU_OP_UPGRADE, 100, DFUSE_NOERROR, TickOutcome::WriteEnded},
      {DFU_OP_UPGRADE, 0, DFUSE_NOERROR, TickOutcome::Running},
      {DFU_OP_RETURN, 100, DFUSE_NOERROR, TickOutcome::ReturnEnded},
      {DFU_OP_DETACH, 100, DFUSE_NOERROR, TickOutcome::Running},
      // An error wins over the percent.
      {DFU_OP_UPGRADE, 100, DFUSE_OP_DFU_ERROR, TickOutcome::Failed},
      {DFU_OP_ERASE, 40, DFUSE_OP_UNEXPECTED, TickOutcome::Failed},
      {DFU_OP_RETURN, 0, DFUSE_OP_UNSUPPORTED, TickOutcome::Unsupported},
      {DFU_OP_UPGRADE, 0, DFUSE_IMAGE_NOT_PREPARED, TickOutcome::Failed},
  };
  for (const OutcomeCase& c : cases) {
    // The percent goes through int{} because a std::uint8_t streams as a character, and std::hex
    // stands last so that only the code prints in hexadecimal.
    EXPECT_EQ(OutcomeOfTick(c.operation, c.percent, c.errorCode), c.expected)
        << c.operation << " " << int{c.percent} << " " << std::hex << c.errorCode;
  }
}

TEST(DfuTick, OnlyFailedPassesOfferTheNewCycle) {
  EXPECT_TRUE(FailedPassOffersNewCycle(DFU_OP_ERASE));
  EXPECT_TRUE(FailedPassOffersNewCycle(DFU_OP_UPGRADE));
  EXPECT_FALSE(FailedPassOffersNewCycle(DFU_OP_RETURN));
  EXPECT_FALSE(FailedPassOffersNewCycle(DFU_OP_DETACH));
}

struct UnderWayCase {
  std::int32_t operation;
  std::uint8_t percent;
  std::uint32_t errorCode;
  bool underWay;
};

// One span covers two operations, so 100 percent means different things: the erase's 100 is still
// inside it, the write's 100 closes it. An error code closes it at any percent.
TEST(DfuPass, UnderWayFromTheEraseToTheLastWrittenBlock) {
  const UnderWayCase cases[] = {
      {DFU_OP_ERASE, 0, DFUSE_NOERROR, true},
      {DFU_OP_ERASE, 60, DFUSE_NOERROR, true},
      // The erase has ended and the write pass is launched on the next tick: the flash is erased.
      {DFU_OP_ERASE, 100, DFUSE_NOERROR, true},
      {DFU_OP_UPGRADE, 0, DFUSE_NOERROR, true},
      {DFU_OP_UPGRADE, 99, DFUSE_NOERROR, true},
      {DFU_OP_UPGRADE, 100, DFUSE_NOERROR, false},
      // A failed pass has ended: its report follows, and leaving DFU mode stays as it was.
      {DFU_OP_ERASE, 30, DFUSE_OP_UNEXPECTED, false},
      {DFU_OP_UPGRADE, 40, DFUSE_OP_UNEXPECTED, false},
      {DFU_OP_UPGRADE, 40, DFUSE_OP_UNSUPPORTED, false},
      // Leaving DFU mode or detaching is no pass.
      {DFU_OP_RETURN, 0, DFUSE_NOERROR, false},
      {DFU_OP_DETACH, 0, DFUSE_NOERROR, false},
      {DFU_OP_UPLOAD, 50, DFUSE_NOERROR, false},
  };
  for (const UnderWayCase& c : cases) {
    // Starts from the type's defaults, so the rows differ in the three fields set below and
    // nothing else.
    DfuOperationRecord record{};
    record.operation = c.operation;
    record.percent = c.percent;
    record.errorCode = c.errorCode;
    EXPECT_EQ(PassUnderWay(record), c.underWay) << c.operation << " " << int{c.percent} << " " << std::hex << c.errorCode;
  }
}

struct ExitCase {
  std::int32_t operation;
  std::uint32_t request;
  std::uint8_t percent;
  std::uint32_t errorCode;
  bool proceed;
};

// A RETURN without an error is held back until its request has moved on to awaiting the unplug,
// awaiting the plug or identifying, or until it stands at 100 percent. GETSTATUS shows both sides:
// false at 0 percent, true at 100.
TEST(DfuExit, WaitsForTheLeaveRequestOnly) {
  const ExitCase cases[] = {
      {DFU_OP_RETURN, 0, 0, DFUSE_NOERROR, false},
      {DFU_OP_RETURN, DFU_RQ_OPEN, 0, DFUSE_NOERROR, false},
      {DFU_OP_RETURN, DFU_RQ_DNLOAD, 0, DFUSE_NOERROR, false},
      {DFU_OP_RETURN, DFU_RQ_GETSTATUS, 0, DFUSE_NOERROR, false},
      {DFU_OP_RETURN, DFU_RQ_AWAIT_UNPLUG, 0, DFUSE_NOERROR, true},
      {DFU_OP_RETURN, DFU_RQ_AWAIT_PLUG, 0, DFUSE_NOERROR, true},
      {DFU_OP_RETURN, DFU_RQ_IDENTIFY, 0, DFUSE_NOERROR, true},
      {DFU_OP_RETURN, DFU_RQ_GETSTATUS, 100, DFUSE_NOERROR, true},
      {DFU_OP_RETURN, DFU_RQ_OPEN, 0, DFUSE_OP_UNEXPECTED, true},
      {DFU_OP_RETURN, DFU_RQ_OPEN, 0, DFUSE_OP_UNSUPPORTED, true},
      // A pass left running at exit is stopped without waiting.
      {DFU_OP_UPGRADE, DFU_RQ_DNLOAD, 40, DFUSE_NOERROR, true},
      {DFU_OP_ERASE, DFU_RQ_GETSTATUS, 0, DFUSE_NOERROR, true},
  };
  for (const ExitCase& c : cases) {
    DfuOperationRecord record{};
    record.operation = c.operation;
    record.currentRequest = c.request;
    record.percent = c.percent;
    record.errorCode = c.errorCode;
    EXPECT_EQ(ExitMayProceed(record), c.proceed) << c.operation << " " << std::hex << c.request;
  }
}

// An adopted value of 0 means that no timer is kept. The first id to tick is stored, later ticks
// of that id are accepted, and another id is refused without replacing it; once the variable is
// zeroed, the id 9 that was refused before is taken.
TEST(DfuTimer, TheFirstTimerToTickIsKeptAndOthersEnd) {
  std::uintptr_t adopted = 0;
  EXPECT_TRUE(AdoptTimerTick(&adopted, 7));
  EXPECT_EQ(adopted, 7u);
  EXPECT_TRUE(AdoptTimerTick(&adopted, 7));
  EXPECT_FALSE(AdoptTimerTick(&adopted, 9));
  EXPECT_EQ(adopted, 7u);
  adopted = 0;  // the kept timer was ended
  EXPECT_TRUE(AdoptTimerTick(&adopted, 9));
}

}  // namespace
