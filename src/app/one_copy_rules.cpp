#include "app/one_copy_rules.h"

MarkAnswer MarkAnswerOf(bool gotHandle, unsigned long lastError) {
  if (gotHandle) return lastError == kErrorAlreadyExists ? MarkAnswer::kHeldByAnother : MarkAnswer::kTaken;
  // A mark made by a process with higher rights cannot be opened with all access from a
  // normal one: it exists, so a copy runs.
  return lastError == kErrorAccessDenied ? MarkAnswer::kRefused : MarkAnswer::kNone;
}

StartStep NextStartStep(MarkAnswer mark, bool runningWindowVisible, unsigned waitedMs) {
  switch (mark) {
    case MarkAnswer::kTaken: return StartStep::kRunAsOnlyCopy;
    case MarkAnswer::kNone: return StartStep::kRunWithoutMark;
    case MarkAnswer::kHeldByAnother:
    case MarkAnswer::kRefused: break;
  }
  if (runningWindowVisible) return StartStep::kShowRunningCopy;
  return waitedMs < kOtherCopyWaitMs ? StartStep::kLookAgain : StartStep::kGiveUp;
}
