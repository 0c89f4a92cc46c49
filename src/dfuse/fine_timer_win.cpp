// Windows: the timer resolution is raised to 1 ms, and kept while the window is minimised.
//
// From Windows 11 a process whose windows are all minimised or wholly covered is no longer
// granted a resolution finer than the default tick: every poll wait of a write pass would
// end on the 15.6 ms tick, exactly when a technician minimises the window to wait. On
// battery such a process may also be run at a lower speed on the slower cores (execution
// speed throttling). The documented opt-outs (ProcessPowerThrottling, IGNORE_TIMER_RESOLUTION
// and EXECUTION_SPEED controlled and not set) are asked for while a fine timer is held and
// handed back to the system after.
#include "dfuse/fine_timer_win.h"

#include <mmsystem.h>

#include <mutex>

#include "dfuse/fine_timer.h"

namespace {

// The values of the documented structure and class, spelled out: older headers lack them.
constexpr int kProcessPowerThrottling = 4;
constexpr ULONG kThrottlingStateVersion = 1;
constexpr ULONG kExecutionSpeed = 0x1;
constexpr ULONG kIgnoreTimerResolution = 0x4;
struct ThrottlingState {
  ULONG version;
  ULONG controlMask;  // the mechanisms this process decides on
  ULONG stateMask;    // of those, the ones that may throttle it
};

SetProcessInformationCall LookUpSetProcessInformation() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<SetProcessInformationCall>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetProcessInformation")));
}

struct TimerState {
  std::mutex lock;
  SetProcessInformationCall setProcessInformation = LookUpSetProcessInformation();
  int holders = 0;  // fine timers alive; the opt-out is asked by the first, handed back by the last
};

TimerState& State() {
  static TimerState state;
  return state;
}

// A Windows that does not know the class or a flag refuses the call: then it does not
// throttle that way either, and the result is not needed.
void KeepPaceWhileHidden(TimerState& state, bool keep) {
  if (state.setProcessInformation == nullptr) return;
  ThrottlingState request{kThrottlingStateVersion, keep ? kIgnoreTimerResolution | kExecutionSpeed : 0, 0};
  state.setProcessInformation(GetCurrentProcess(), kProcessPowerThrottling, &request, sizeof request);
}

}  // namespace

void UseSetProcessInformation(SetProcessInformationCall call) {
  TimerState& state = State();
  const std::lock_guard<std::mutex> guard(state.lock);
  state.setProcessInformation = call;
}

bool RaiseTimerResolution() {
  if (timeBeginPeriod(1) != TIMERR_NOERROR) return false;
  TimerState& state = State();
  const std::lock_guard<std::mutex> guard(state.lock);
  if (state.holders++ == 0) KeepPaceWhileHidden(state, true);
  return true;
}

void RestoreTimerResolution() {
  {
    TimerState& state = State();
    const std::lock_guard<std::mutex> guard(state.lock);
    if (--state.holders == 0) KeepPaceWhileHidden(state, false);
  }
  timeEndPeriod(1);
}
