// One copy at a time: a named mutex in the session's namespace marks the running copy; a
// second start finds the mark, brings the first copy's window to the front and ends. A start
// that finds the mark but no window to show looks again until the first copy shows one or
// has gone (then this start takes the mark and runs).
#include "app/one_copy.h"

#include "app/one_copy_rules.h"

namespace {

// In the session's own namespace: another user's session on the same PC runs its own copy.
constexpr const wchar_t* kOneCopyMark = L"Local\\ORSEL FirmwareLoader: one copy";
constexpr const wchar_t* kStillRunning =
    L"Программа уже запущена, но её окна не видно. Дождитесь, пока она завершится (или "
    L"завершите её в диспетчере задач), и запустите программу снова.";

// Only a visible window counts: a closing copy hides its window before it ends.
HWND VisibleRunningWindow(const wchar_t* mainWindowClass) {
  const HWND window = FindWindowW(mainWindowClass, nullptr);
  return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

// Restored if minimised, then in front; a box that the running copy shows comes in front
// with it, since it is what waits for the technician. Nothing here waits for the running
// copy's thread, which may be in a long call.
void BringToFront(HWND window) {
  if (IsIconic(window)) ShowWindowAsync(window, SW_RESTORE);
  const HWND popup = GetLastActivePopup(window);
  SetForegroundWindow(popup != nullptr ? popup : window);
}

}  // namespace

bool TakeOnlyCopy(const wchar_t* mainWindowClass) {
  for (unsigned waited = 0;; waited += kLookAgainEveryMs) {
    SetLastError(ERROR_SUCCESS);
    const HANDLE mark = CreateMutexW(nullptr, FALSE, kOneCopyMark);
    const MarkAnswer answer = MarkAnswerOf(mark != nullptr, GetLastError());
    // A handle to the other copy's mark is not kept: held here, it would outlive that copy
    // and keep the mark for a copy that is gone.
    if (answer == MarkAnswer::kHeldByAnother) CloseHandle(mark);
    const HWND running = answer == MarkAnswer::kHeldByAnother || answer == MarkAnswer::kRefused
                             ? VisibleRunningWindow(mainWindowClass)
                             : nullptr;
    switch (NextStartStep(answer, running != nullptr, waited)) {
      case StartStep::kRunAsOnlyCopy:  // the handle stays open for the process's life: the
      case StartStep::kRunWithoutMark:  // mark goes when the process ends, however it ends
        return true;
      case StartStep::kShowRunningCopy:
        BringToFront(running);
        return false;
      case StartStep::kLookAgain:
        Sleep(kLookAgainEveryMs);
        break;
      case StartStep::kGiveUp:
        MessageBoxW(nullptr, kStillRunning, L"FirmwareLoader", MB_OK | MB_ICONWARNING);
        return false;
    }
  }
}
