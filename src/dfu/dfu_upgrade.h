#pragma once
// The control-unit upgrade over DFU: erase and write passes, progress, leaving DFU mode.
#include <windows.h>

// 0 when the erase pass was launched, 1 when it was not (the user has been told why).
int StartDfuUpgrade();

// The 250 ms thread timer that drives the passes and the progress report.
void CALLBACK DfuTimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);

// 0 when the operation that sends the device out of DFU mode was launched, else 1.
int LeaveDfuMode();
