// POSIX timed waits already wake with microsecond resolution: there is nothing to raise.
#include "dfuse/fine_timer.h"

bool RaiseTimerResolution() { return false; }

void RestoreTimerResolution() {}
