// One copy at a time: a named mutex in the session's namespace marks the running copy; a
// second start finds the mark, brings the first copy's window to the front and ends.
#include "app/one_copy.h"

namespace {

// In the session's own namespace: another user's session on the same PC runs its own copy.
constexpr const wchar_t* kOneCopyMark = L"Local\\ORSEL FirmwareLoader: one copy";
// A first copy that is still starting has taken its mark but may not have its window yet.
constexpr DWORD kWindowWaitMs = 5000;
constexpr DWORD kWindowPollMs = 50;

HWND FindRunningWindow(const wchar_t* mainWindowClass) {
  for (DWORD waited = 0;; waited += kWindowPollMs) {
    const HWND window = FindWindowW(mainWindowClass, nullptr);
    if (window != nullptr || waited >= kWindowWaitMs) return window;
    Sleep(kWindowPollMs);
  }
}

// Restored if minimised, then in front; a box that the running copy shows comes in front
// with it, since it is what waits for the technician.
void BringToFront(HWND window) {
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  const HWND popup = GetLastActivePopup(window);
  SetForegroundWindow(popup != nullptr ? popup : window);
}

}  // namespace

bool TakeOnlyCopy(const wchar_t* mainWindowClass) {
  // The handle stays open for the process's life: the mark goes when the process ends,
  // however it ends.
  const HANDLE mark = CreateMutexW(nullptr, FALSE, kOneCopyMark);
  if (mark == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) {
    // Without a mark (the call failed) the program runs as it always did.
    return true;
  }
  CloseHandle(mark);
  const HWND running = FindRunningWindow(mainWindowClass);
  if (running != nullptr) BringToFront(running);
  return false;
}
