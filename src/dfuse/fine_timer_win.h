#pragma once
// Windows only: what the fine timer asks of Windows besides the 1 ms resolution.
#include <windows.h>

// SetProcessInformation, looked up at run time: it is absent before Windows 8, and the
// throttling class it is called with means something only from Windows 11.
using SetProcessInformationCall = BOOL(WINAPI*)(HANDLE process, int informationClass, LPVOID information,
                                                 DWORD size);

// A test puts its own call in place of Windows' one (nullptr: as where Windows has none).
void UseSetProcessInformation(SetProcessInformationCall call);
