// Holds the system and the display awake while an update is under way, with a reason of its
// own that `powercfg /requests` shows; told of the update's state by the shell's look at it
// (app/update_watch.h).
#include "app/keep_awake.h"

namespace {

// What the technician reads in `powercfg /requests` beside the program's name.
constexpr const wchar_t* kReason = L"Идёт обновление прошивки прибора: компьютер не должен засыпать";
// The older form of the same hold, for a Windows that gives no power request.
constexpr EXECUTION_STATE kHeldState = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;

// Owned here: how the PC is held while it is.
struct SleepHold {
  PowerCalls calls = WindowsPowerCalls();
  bool held = false;
  HANDLE request = nullptr;   // the power request, or nullptr when Windows gave none
  bool displayRequested = false;  // the request holds the display too
  bool executionState = false;    // held by the thread's execution state instead
};

SleepHold g_sleepHold;

bool IsRequest(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

void HoldAwake() {
  const PowerCalls& calls = g_sleepHold.calls;
  REASON_CONTEXT reason{};
  reason.Version = POWER_REQUEST_CONTEXT_VERSION;
  reason.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
  reason.Reason.SimpleReasonString = const_cast<wchar_t*>(kReason);
  const HANDLE request = calls.createRequest(&reason);
  if (IsRequest(request) && calls.setRequest(request, PowerRequestSystemRequired)) {
    g_sleepHold.request = request;
    g_sleepHold.displayRequested = calls.setRequest(request, PowerRequestDisplayRequired) != FALSE;
  } else {
    if (IsRequest(request)) calls.closeRequest(request);
    g_sleepHold.executionState = calls.setExecutionState(kHeldState) != 0;
  }
  g_sleepHold.held = true;
}

void LetSleep() {
  const PowerCalls& calls = g_sleepHold.calls;
  if (g_sleepHold.request != nullptr) {
    if (g_sleepHold.displayRequested) calls.clearRequest(g_sleepHold.request, PowerRequestDisplayRequired);
    calls.clearRequest(g_sleepHold.request, PowerRequestSystemRequired);
    calls.closeRequest(g_sleepHold.request);
    g_sleepHold.request = nullptr;
    g_sleepHold.displayRequested = false;
  }
  if (g_sleepHold.executionState) {
    calls.setExecutionState(ES_CONTINUOUS);
    g_sleepHold.executionState = false;
  }
  g_sleepHold.held = false;
}

}  // namespace

PowerCalls WindowsPowerCalls() {
  return PowerCalls{PowerCreateRequest, PowerSetRequest, PowerClearRequest, CloseHandle, SetThreadExecutionState};
}

void UsePowerCalls(const PowerCalls& calls) { g_sleepHold.calls = calls; }

void LookAtUpdateForSleep(bool updateUnderWay) {
  if (updateUnderWay && !g_sleepHold.held) HoldAwake();
  if (!updateUnderWay && g_sleepHold.held) LetSleep();
}
