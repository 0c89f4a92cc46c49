#pragma once
// One copy of the program at a time in a session: two copies would walk the same ports and
// could each find the same boot loader, so that one starts an update while the other holds
// the device, or two instruments' updates cross.
#include <windows.h>

// True when this process is the only copy; it then holds the session's mark for the rest of
// its life. A copy that is still starting or already closing shows no window: the start
// waits for its window or its end. False when another copy runs: its window has been brought
// to the front (restored if minimised), or a box has said that a copy runs without a window,
// and this process must end at once, touching no port and no device. The
// switches of this start are not handed over: the running copy stays in the mode that it was
// started in, in the middle of whatever it does.
bool TakeOnlyCopy(const wchar_t* mainWindowClass);
