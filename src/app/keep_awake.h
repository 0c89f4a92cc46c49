#pragma once
// The PC stays awake while an update is under way: a laptop that falls asleep in the middle
// of a pass or an upload resets USB and leaves the instrument half-written. Only the system
// is held; the display stays free to turn off.

// Starts following the updates of this thread's window: from then on the system is held
// awake while one is under way, and let go at its end, however it ends. Where Windows
// refuses to hold it, the update goes on all the same.
void FollowUpdatesForSleep();
