#pragma once
// The serial settings the link runs on, from those the port had. Windows types, no effects.
#include <windows.h>

// The driver queues the link asks for (SetupComm).
constexpr DWORD kLinkInputQueue = 4160;
constexpr DWORD kLinkOutputQueue = 4096;

// The port as read, with everything the binary link depends on set: 115200 baud, 8 data bits,
// no parity, one stop bit, no flow control of any kind, and nothing that changes or drops a
// byte. A port left by a terminal program with XON/XOFF, parity checking, error-character
// replacement or null stripping would otherwise swallow or change the bytes 0x11, 0x13 and
// 0x00 of a display file. The XON/XOFF characters and limits are set to values every port
// takes. What the link does not depend on stays as read.
DCB LinkPortSettings(const DCB& read);
