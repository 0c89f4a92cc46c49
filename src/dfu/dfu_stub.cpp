// DFU before discovery exists: no device is ever found, nothing is launched.
#include "dfu/dfu_discovery.h"
#include "dfu/dfu_upgrade.h"

int DiscoverDfuDevice() { return 0; }

DfuDeviceIds DiscoveredDfuDeviceIds() { return DfuDeviceIds{0, 0, 0}; }

int StartDfuUpgrade() { return 1; }

void CALLBACK DfuTimerProc(HWND window, UINT, UINT_PTR timerId, DWORD) { KillTimer(window, timerId); }

int LeaveDfuMode() { return 1; }
