#pragma once
// The control-unit upgrade over DFU: erase and write passes, progress, leaving DFU mode.
#include <windows.h>

// The .dfu file the next upgrade writes, in the form its opener takes (a path beyond MAX_PATH
// in its long form); the panel sets it just before StartDfuUpgrade.
void SetDfuFilePath(const wchar_t* path);

// 0 when the erase pass was launched, 1 when it was not (the user has been told why).
int StartDfuUpgrade();

// Tells the user that the .dfu file cannot be opened, in the boxes of a failed open in
// StartDfuUpgrade (the kit's code for a file that cannot be opened, then the target error).
void ShowDfuFileNotOpened();

// The 250 ms thread timer that drives the passes and the progress report.
void CALLBACK DfuTimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);

// 0 when the operation that sends the device out of DFU mode was launched, else 1. A pass
// still running is stopped first, and its images freed. After a pass stopped before its end
// (StopDfuPassInDfuMode) nothing is launched until a new pass has started: the device stays
// in DFU mode.
int LeaveDfuMode();

// True while a kit operation (a pass or the leave) holds the device.
bool DfuOperationHoldsDevice();

// True while an erase or write pass is under way (the moment between the two included):
// closing the program or ending the session now would leave the flash half-written.
bool DfuPassUnderWay();

// Stops a pass under way at a request boundary and frees its images, without sending the
// device out of DFU mode: its boot loader waits for the next attempt instead of starting a
// half-written application. The stop is remembered, so that no later LeaveDfuMode (the end
// of the program, a new cycle) sends the device out on its account. True when a pass was
// stopped.
bool StopDfuPassInDfuMode();

// At exit: waits, for a few seconds at most, until a leave operation has sent its request
// or ended, then stops whatever operation is left and frees every image.
void EndDfuOperationsAtExit();
