#pragma once
// What a kit operation's worker shares with the caller: the record, kept under one lock,
// and the stop request, which also cuts short any sleep of the worker.
#include <chrono>
#include <cstdint>
#include <mutex>

#include "dfuse/dfu_operation_record.h"
#include "dfuse/stop_signal.h"

// Time as a worker sees it, when not the steady clock with real sleeps: a fuzz target's
// own, which moves only when the worker sleeps.
class WorkerClock {
 public:
  virtual ~WorkerClock() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
};

class WorkerControl {
 public:
  explicit WorkerControl(const DfuOperationRecord& record, WorkerClock* clock = nullptr)
      : record_(record), clock_(clock) {}

  template <typename Change>
  void Update(Change change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(record_);
  }

  DfuOperationRecord Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
  }

  void RequestStop() { stop_.Raise(); }

  bool StopRequested() const { return stop_.Raised(); }

  std::chrono::steady_clock::time_point Now() { return clock_ ? clock_->Now() : std::chrono::steady_clock::now(); }

  // Sleeps `milliseconds`; false when a stop request ended the sleep (or came before it).
  bool Sleep(std::uint32_t milliseconds) {
    if (clock_ == nullptr) return stop_.SleepUntil(Now() + std::chrono::milliseconds(milliseconds));
    if (stop_.Raised()) return false;
    clock_->Sleep(milliseconds);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  DfuOperationRecord record_;
  StopSignal stop_;
  WorkerClock* clock_;
};
