// A thread timer looks at the update's state twice a second: it is dispatched by every message
// loop of the thread, the modal ones of the boxes too, so every way an update starts or ends
// (a press, a retry from a box, a failure, a close) is seen without each of them having to
// say so.
#include "app/update_watch.h"

#include <windows.h>

#include "app/keep_awake.h"
#include "app/update_under_way.h"
#include "panel/taskbar_button.h"

namespace {
constexpr UINT kLookEveryMs = 500;

void CALLBACK LookAtUpdate(HWND, UINT, UINT_PTR, DWORD) {
  LookAtUpdateForSleep(UpdateUnderWay());
  TaskbarLookAgain();
}
}  // namespace

void FollowUpdates() {
  // The button also asks on each of its own changes (a bar's report, a box), so that it never
  // shows a finished update for the half second until the next look.
  TaskbarFollowUpdates(UpdateUnderWay);
  SetTimer(nullptr, 0, kLookEveryMs, LookAtUpdate);
}
