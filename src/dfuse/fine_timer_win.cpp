// Windows: the timer resolution is raised to 1 ms, and kept while the window is minimised.
//
// From Windows 11 a process whose windows are all minimised or wholly covered is no longer
// granted a resolution finer than the default tick: every poll wait of a write pass would
// end on the 15.6 ms tick, exactly when a technician minimises the window to wait. The
// documented opt-out (ProcessPowerThrottling, IGNORE_TIMER_RESOLUTION controlled and not
// set) is asked for while a fine timer is held and handed back to the system after.
#include "dfuse/fine_timer_win.h"

#include <mmsystem.h>

#include <mutex>

#include "dfuse/fine_timer.h"

namespace {

// The values of the documented structure and class, spelled out: older headers lack them.
constexpr int kProcessPowerThrottling = 4;
constexpr ULONG kThrottlingStateVersion = 1;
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

// A Windows that does not know the class or the flag refuses the call: then it does not
// throttle the resolution either, and the result is not needed.
void KeepResolutionWhileHidden(TimerState& state, bool keep) {
  if (state.setProcessInformation == nullptr) return;
  ThrottlingState request{kThrottlingStateVersion, keep ? kIgnoreTimerResolution : 0, 0};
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
  if (state.holders++ == 0) KeepResolutionWhileHidden(state, true);
  return true;
}

void RestoreTimerResolution() {
  {
    TimerState& state = State();
    const std::lock_guard<std::mutex> guard(state.lock);
    if (--state.holders == 0) KeepResolutionWhileHidden(state, false);
  }
  timeEndPeriod(1);
}
