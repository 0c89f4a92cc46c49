#pragma once
// What a kit operation's worker shares with the caller: the record, kept under one lock,
// and the stop request, which also cuts short any sleep of the worker.
#include <chrono>
#include <cstdint>
#include <mutex>

#include "dfuse/dfu_operation_record.h"
#include "dfuse/stop_signal.h"

class WorkerControl {
 public:
  explicit WorkerControl(const DfuOperationRecord& record) : record_(record) {}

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

  // Sleeps `milliseconds`; false when a stop request ended the sleep (or came before it).
  bool Sleep(std::uint32_t milliseconds) {
    return stop_.SleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
  }

 private:
  mutable std::mutex mutex_;
  DfuOperationRecord record_;
  StopSignal stop_;
};
