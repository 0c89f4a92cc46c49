#pragma once
// The small routines through which every subsystem talks to the user. Main thread only.
#include <windows.h>

#include "panel/progress.h"
#include "panel/taskbar_rules.h"

// A message box owned by MainWindow, captioned with the window title, centred over
// MainWindow with its text centred. Returns the message box's answer. The taskbar button
// shows what the box means to the update while it stands, and flashes for it when another
// window is in front.
int CenteredMessageBox(const char* text, UINT flags, BoxMeaning meaning = BoxMeaning::Plain);

// Blinks the text three times in the instruction pane and leaves it there; nullptr changes
// nothing, an empty text clears the pane. Holds the main thread for about 0.9 s. A step to be
// done at the instrument flashes the taskbar button when another window is in front.
void SetInstructions(const char* text);

// Moves the progress bar, switches the status caption when the phase changes and closes
// the phase at 100 %.
void ReportProgress(int phase, int percent);

// Empties the status caption and sets the progress bar to 0; the phase in progress ends.
void ClearProgress();
