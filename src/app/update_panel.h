#pragma once
// The update panel: the program's one screen and the update workflow it leads.
#include <windows.h>

INT_PTR CALLBACK UpdatePanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);

void ReadDeviceInformation(HWND panel);
void ShowDeviceIdentity(HWND panel);
void StartNewCycle();

// Offers the update that is left once one has ended (afterDisplayUpdate: which one ended).
void OfferNextUpdate(bool afterDisplayUpdate);

// Enables or disables the panel's tab-stop controls from control 1019 on, up to and
// including the control `last`.
void SetTabStopsEnabled(HWND panel, int last, bool enable);
