#pragma once
// The small routines through which every subsystem talks to the user. Main thread only.
#include <windows.h>

#include "app/progress.h"

// A message box owned by MainWindow, captioned with the window title, centred over
// MainWindow with its text centred. Returns the MessageBoxA answer.
int CenteredMessageBox(const char* text, UINT flags);

// Blinks the text three times in the instruction pane and leaves it there; nullptr changes
// nothing, an empty text clears the pane. Holds the main thread for about 0.9 s.
void SetInstructions(const char* text);

// Moves the progress bar, switches the status caption when the phase changes and closes
// the phase at 100 %.
void ReportProgress(int phase, int percent);

// Empties the status caption and sets the progress bar to 0.
void ClearProgress();

constexpr int FILE_KIND_DFU = 0;
constexpr int FILE_KIND_TFT = 1;

// The open-file dialog for a firmware file: 0 chosen (full path in g_shell.modulePath),
// 1 cancelled, -1 the dialog failed.
int ChooseFirmwareFile(HWND owner, int kind);

// True when the path of the chosen control-unit file names an existing entry.
bool DfuFileExists();
