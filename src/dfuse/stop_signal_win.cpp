// Windows: the stop request is a manual-reset event, and a sleep waits on it for what is
// left of the sleep. A condition variable's timed wait goes through the C runtime's
// threads and ends well after its time (nearly 2 ms late for 6 ms under Wine); the event
// wait is the closest to the time the system allows that a stop can still cut short.
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "dfuse/stop_signal.h"

namespace {

// Without its event (the system refused one) a sleep still ends on time, in steps this
// short, so that a stop is seen soon all the same.
constexpr DWORD kStepWithoutEventMs = 10;

}  // namespace

struct StopSignal::Waiter {
  // Asked before every request: a plain load rather than a system call.
  std::atomic<bool> raised{false};
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

StopSignal::StopSignal() : waiter_(std::make_unique<Waiter>()) {}

StopSignal::~StopSignal() {
  if (waiter_->event != nullptr) CloseHandle(waiter_->event);
}

void StopSignal::Raise() {
  waiter_->raised.store(true);
  if (waiter_->event != nullptr) SetEvent(waiter_->event);
}

bool StopSignal::Raised() const { return waiter_->raised.load(); }

bool StopSignal::SleepUntil(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (waiter_->raised.load()) return false;
    const std::uint32_t slice = WaitSliceMs(std::chrono::steady_clock::now(), deadline);
    if (slice == 0) return true;
    const DWORD waited = waiter_->event != nullptr ? WaitForSingleObject(waiter_->event, slice) : WAIT_FAILED;
    if (waited == WAIT_OBJECT_0) return false;
    if (waited == WAIT_FAILED) ::Sleep(std::min<DWORD>(slice, kStepWithoutEventMs));
  }
}
