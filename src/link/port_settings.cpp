#include "link/port_settings.h"

DCB LinkPortSettings(const DCB& read) {
  DCB settings = read;
  settings.DCBlength = sizeof settings;
  settings.BaudRate = CBR_115200;
  settings.ByteSize = 8;
  settings.Parity = NOPARITY;
  settings.StopBits = ONESTOPBIT;
  settings.fBinary = 1;
  settings.fParity = 0;
  settings.fOutxCtsFlow = 0;
  settings.fOutxDsrFlow = 0;
  settings.fDtrControl = DTR_CONTROL_DISABLE;
  settings.fDsrSensitivity = 0;
  settings.fOutX = 0;
  settings.fInX = 0;
  settings.fErrorChar = 0;
  settings.fNull = 0;
  settings.fRtsControl = RTS_CONTROL_DISABLE;
  settings.fAbortOnError = 0;
  settings.EvtChar = 0;
  // Checked by the port even with XON/XOFF off: Windows refuses equal characters, and a driver
  // refuses limits beyond its input queue. A port left with both characters 0 or with a
  // larger queue's limits would otherwise fail every configuration.
  settings.XonChar = 0x11;
  settings.XoffChar = 0x13;
  settings.XonLim = static_cast<WORD>(kLinkInputQueue / 4);
  settings.XoffLim = static_cast<WORD>(kLinkInputQueue / 4);
  return settings;
}
