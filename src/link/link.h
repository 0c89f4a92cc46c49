#pragma once
// The serial link to the instrument: finding its COM port, opening and closing the link.
#include <windows.h>

constexpr int RECONNECT_OK = 0;
constexpr int RECONNECT_FAILED = -1;
constexpr int RECONNECT_DECLINED = 5;

// The window that the link threads notify for the whole run (MainWindow).
void SetLinkNotifyWindow(HWND window);

// Walks the registered COM ports and keeps the first one whose device identifies itself.
// duplex: a writer and a reader thread; otherwise one exchange thread. Returns the port
// handle, or nullptr when no instrument answered.
HANDLE OpenLink(bool duplex);

// True while the link holds an open port.
bool LinkIsOpen();

// True while the link runs in duplex mode, which has no reply time limit.
bool LinkIsDuplex();

// Ends the link threads and closes the port; harmless when nothing is open.
void CloseLink();

// Asks whether to try again and reopens the link: RECONNECT_OK, RECONNECT_FAILED or
// RECONNECT_DECLINED.
int AskReconnect(HWND notifyWindow, bool duplex);
