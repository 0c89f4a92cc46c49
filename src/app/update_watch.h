#pragma once
// The shell's look at whether an update is under way, for what follows it: the PC's sleep and
// the taskbar button.

// Starts the look, on the window's thread, twice a second until the program ends.
void FollowUpdates();
