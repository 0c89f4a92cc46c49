#pragma once
// Private messages addressed to MainWindow by the link threads and the DFU progress report.

#define WM_LINK_SENDING 1124      // writing thread, before a write
#define WM_LINK_SENT 1125         // writing thread, after a write
#define WM_LINK_RECEIVED 1126     // reader or exchange thread: wParam length, lParam the bytes
#define WM_LINK_ERROR 1127        // writing thread, a write failed
#define WM_LINK_WAIT_FAILED 1128  // exchange thread, the reply wait failed
#define WM_LINK_TIMEOUT 1129      // exchange thread, no reply within the link's waiting time
#define WM_DFU_DONE 2024          // the control-unit write reached 100 %
