#pragma once
// What a start does about another copy of the program, one look at a time. Pure, so that
// every way Windows can answer (some of which Wine never gives) is tested as a table.

// Windows' error codes that the answer turns on.
constexpr unsigned long kErrorAccessDenied = 5;
constexpr unsigned long kErrorAlreadyExists = 183;

// How the session's mark answered this look's attempt to take it.
enum class MarkAnswer {
  kTaken,          // made by this start: no other copy holds it
  kHeldByAnother,  // it existed: another copy holds it
  kRefused,        // it exists, but this start may not open it: a copy run as administrator holds it
  kNone,           // Windows gave no mark at all
};

// The answer of CreateMutexW: whether it gave a handle, and the error code read right after.
MarkAnswer MarkAnswerOf(bool gotHandle, unsigned long lastError);

enum class StartStep {
  kRunAsOnlyCopy,    // this start holds the mark
  kRunWithoutMark,   // no mark to be had: the program runs as it always did
  kShowRunningCopy,  // the other copy's window is up: bring it to the front and end
  kLookAgain,        // the other copy shows no window (it is starting or closing): wait, then look again
  kGiveUp,           // it has shown none for too long: say so and end
};

// How often a start looks again, and for how long. A copy that is closing hides its window
// while it ends its threads and, after a control-unit pass, waits up to 5 s for the boot
// loader's leave request; one that is starting shows its window within a second.
constexpr unsigned kLookAgainEveryMs = 50;
constexpr unsigned kOtherCopyWaitMs = 15000;

StartStep NextStartStep(MarkAnswer mark, bool runningWindowVisible, unsigned waitedMs);
