// POSIX: a condition variable's timed wait already ends within microseconds of its time.
#include <condition_variable>
#include <mutex>

#include "dfuse/stop_signal.h"

struct StopSignal::Waiter {
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool raised = false;
};

StopSignal::StopSignal() : waiter_(std::make_unique<Waiter>()) {}

StopSignal::~StopSignal() = default;

void StopSignal::Raise() {
  {
    std::lock_guard<std::mutex> lock(waiter_->mutex);
    // Set under the mutex, so the change cannot fall between a sleeper's test of the flag and its
    // wait, which would lose the notification.
    waiter_->raised = true;
  }
  waiter_->wake.notify_all();
}

bool StopSignal::Raised() const {
  std::lock_guard<std::mutex> lock(waiter_->mutex);
  return waiter_->raised;
}

bool StopSignal::SleepUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(waiter_->mutex);
  // An earlier Raise returns false without waiting; a spurious wake sleeps on towards the
  // deadline.
  return !waiter_->wake.wait_until(lock, deadline, [this] { return waiter_->raised; });
}
