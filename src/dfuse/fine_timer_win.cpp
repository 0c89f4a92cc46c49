// Windows: the timer resolution is raised to 1 ms for the life of the object.
#include "dfuse/fine_timer.h"

#include <windows.h>
#include <mmsystem.h>

FineTimer::FineTimer() : raised_(timeBeginPeriod(1) == TIMERR_NOERROR) {}

FineTimer::~FineTimer() {
  if (raised_) timeEndPeriod(1);
}
