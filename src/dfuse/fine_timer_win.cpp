// Windows: the timer resolution is raised to 1 ms.
#include <windows.h>
#include <mmsystem.h>

#include "dfuse/fine_timer.h"

bool RaiseTimerResolution() { return timeBeginPeriod(1) == TIMERR_NOERROR; }

void RestoreTimerResolution() { timeEndPeriod(1); }
