#pragma once
// The PC and its screen stay awake while an update is under way: a laptop that falls asleep
// in the middle of a pass or an upload resets USB and leaves the instrument half-written. The
// display is held too: on a PC with modern standby the screen going off is where standby
// begins, and on battery Windows ends a request for the system alone some minutes after the
// sleep timeout, well inside a long display upload.
#include <windows.h>

// What each look at the update does (app/update_watch.h): holds both while an update is under
// way, lets both go when none is, however it ended. Called on the window's thread (the older
// form of the hold is bound to the thread). Where Windows refuses to hold them, the update
// goes on all the same.
void LookAtUpdateForSleep(bool updateUnderWay);

// The Windows calls that hold and let go, in one place: a test puts its own in their stead
// (Wine makes no power request and shows nothing of what a program holds).
struct PowerCalls {
  HANDLE(WINAPI* createRequest)(PREASON_CONTEXT reason);
  BOOL(WINAPI* setRequest)(HANDLE request, POWER_REQUEST_TYPE type);
  BOOL(WINAPI* clearRequest)(HANDLE request, POWER_REQUEST_TYPE type);
  BOOL(WINAPI* closeRequest)(HANDLE request);
  EXECUTION_STATE(WINAPI* setExecutionState)(EXECUTION_STATE state);
};
PowerCalls WindowsPowerCalls();
void UsePowerCalls(const PowerCalls& calls);
