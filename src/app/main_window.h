#pragma once
#include <windows.h>

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The panel's two enlarged fonts outlive the panel's messages: deleted after the loop.
void DeletePanelFonts();
