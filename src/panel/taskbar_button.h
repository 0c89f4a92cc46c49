#pragma once
// The program's taskbar button: the update's progress on it, and a flash when the program
// needs the technician while another window is in front. Main thread only. Where the shell
// gives no taskbar object (no shell, an old one), nothing is shown and nothing is said.
#include <windows.h>

#include "panel/taskbar_rules.h"

// The message the shell sends once it has made the window's button, and again after Explorer
// restarts (registered by name). The window lets it in even when the program runs with higher
// rights than Explorer's.
UINT ExpectTaskbarButton(HWND window);

// The button exists (again): the taskbar object is made anew and shown what stands now.
void TaskbarButtonCreated(HWND window);

// What the button follows: whether an update is under way (asked of the shell, which looks
// again on its own now and then: TaskbarLookAgain), the bar's share (the progress report), the
// box standing (the boxes).
void TaskbarFollowUpdates(bool (*updateUnderWay)());
void TaskbarLookAgain();
void TaskbarFollowBar(int share);
// A box comes with this meaning; returns the meaning it stands in front of, which goes back
// when the box is answered (boxes' modal loops may show other boxes in turn).
BoxMeaning TaskbarBoxComes(BoxMeaning meaning);
void TaskbarBoxAnswered(BoxMeaning previous);

// Flashes the button until the window comes to the front, when it is shown and neither it
// nor a window of its own (a box) is in front: what the technician looks at does not flash.
void AskForTheTechnician();

// The Windows call that flashes, in one place: a test puts its own in its stead (Wine shows no
// flash and traces none of its arguments).
using FlashCall = BOOL(WINAPI*)(PFLASHWINFO flash);
void UseFlashCall(FlashCall call);

// As the window goes (its button with it): the taskbar object is let go.
void ReleaseTaskbarButton();
