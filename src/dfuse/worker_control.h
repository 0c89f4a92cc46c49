#pragma once
// What a kit operation's worker shares with the caller: the record, kept under one lock,
// and the stop request, which also cuts short any sleep of the worker.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "dfuse/dfu_operation_record.h"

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

  void RequestStop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
  }

  bool StopRequested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

  // Sleeps `milliseconds`; false when a stop request ended the sleep (or came before it).
  bool Sleep(std::uint32_t milliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_until(lock, until, [this] { return stop_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  DfuOperationRecord record_;
};
