#pragma once
// The update panel: the program's one screen and the update workflow it leads.
#include <windows.h>

#include "panel/next_offer.h"

INT_PTR CALLBACK UpdatePanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);

void ReadDeviceInformation(HWND panel);
void ShowDeviceIdentity(HWND panel);
void StartNewCycle();

// Enables or disables the panel's tab-stop controls from control 1019 on, up to and
// including the control `last`.
void SetTabStopsEnabled(HWND panel, int last, bool enable);
