#pragma once
// The calls a program made into the test winusb.dll, one line each, appended to the file
// that FWL_WINUSB_LOG names (a Windows path; no log without it), for run.sh to read. A line
// that starts with "VIOLATION" records arguments that WinUSB refuses or that our STDFU.dll
// must never pass; the call then fails as WinUSB's would.
#include <string>

namespace fake_winusb {

void LogCall(const std::string& line);
void LogViolation(const std::string& line);

}  // namespace fake_winusb
