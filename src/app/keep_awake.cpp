// Holds the system awake while an update is under way, with a reason of its own that
// `powercfg /requests` shows. A thread timer looks at the update's state twice a second: it
// is dispatched by every message loop of the thread, the modal ones of the boxes too, so
// every way an update starts or ends (a press, a retry from a box, a failure, a close) is
// seen without each of them having to say so.
#include "app/keep_awake.h"

#include <windows.h>

#include "app/update_under_way.h"

namespace {

constexpr UINT kLookEveryMs = 500;
// What the technician reads in `powercfg /requests` beside the program's name.
constexpr const wchar_t* kReason = L"Идёт обновление прошивки прибора: компьютер не должен засыпать";

// Owned here: the request while the system is held, and how it is held.
struct SleepHold {
  bool held;
  HANDLE request;     // the power request, or nullptr when Windows gave none
  bool executionState;  // held by the older thread execution state instead
};

SleepHold g_sleepHold{};

void HoldSystemAwake() {
  REASON_CONTEXT reason{};
  reason.Version = POWER_REQUEST_CONTEXT_VERSION;
  reason.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
  reason.Reason.SimpleReasonString = const_cast<wchar_t*>(kReason);
  const HANDLE request = PowerCreateRequest(&reason);
  if (request != INVALID_HANDLE_VALUE && request != nullptr &&
      PowerSetRequest(request, PowerRequestSystemRequired)) {
    g_sleepHold.request = request;
  } else {
    if (request != INVALID_HANDLE_VALUE && request != nullptr) CloseHandle(request);
    // The older form, without a reason; bound to this thread, which is the one that lets go.
    g_sleepHold.executionState = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
  }
  g_sleepHold.held = true;
}

void LetSystemSleep() {
  if (g_sleepHold.request != nullptr) {
    PowerClearRequest(g_sleepHold.request, PowerRequestSystemRequired);
    CloseHandle(g_sleepHold.request);
    g_sleepHold.request = nullptr;
  }
  if (g_sleepHold.executionState) {
    SetThreadExecutionState(ES_CONTINUOUS);
    g_sleepHold.executionState = false;
  }
  g_sleepHold.held = false;
}

void CALLBACK LookAtUpdate(HWND, UINT, UINT_PTR, DWORD) {
  const bool underWay = UpdateUnderWay();
  if (underWay && !g_sleepHold.held) HoldSystemAwake();
  if (!underWay && g_sleepHold.held) LetSystemSleep();
}

}  // namespace

void FollowUpdatesForSleep() { SetTimer(nullptr, 0, kLookEveryMs, LookAtUpdate); }
