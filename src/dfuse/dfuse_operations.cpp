// Kit operations: each launched one runs on a worker thread of its own; the caller sees
// only copies of its record.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "dfuse/dfuse_kit.h"
#include "dfuse/operation_plan.h"
#include "dfuse/operation_runs.h"
#include "dfuse/worker_control.h"

namespace {

// The record's path field need not hold a terminating zero.
std::string DevicePathOf(const DfuOperationRecord& record) {
  const void* end = std::memchr(record.devicePath, 0, sizeof record.devicePath);
  const std::size_t length =
      end ? static_cast<std::size_t>(static_cast<const char*>(end) - record.devicePath) : sizeof record.devicePath;
  return std::string(record.devicePath, length);
}

}  // namespace

struct DfuOperationObject {
  DfuOperationObject(const DfuOperationRecord& record, OperationPlan operationPlan)
      : control(record), plan(std::move(operationPlan)), path(DevicePathOf(record)) {}

  WorkerControl control;
  OperationPlan plan;
  std::string path;
  std::thread worker;
};

namespace {

// Process-wide sets that live until the process ends, so that a worker still running at
// exit never meets a destroyed one.
struct LiveOperations {
  std::mutex mutex;
  std::set<DfuOperationObject*> operations;
};

struct BusyDevices {
  std::mutex mutex;
  std::set<std::string> paths;
};

LiveOperations& Live() {
  static auto* live = new LiveOperations;
  return *live;
}

BusyDevices& Busy() {
  static auto* busy = new BusyDevices;
  return *busy;
}

// Windows device paths name the same device whatever the case of their ASCII letters.
std::string ClaimKey(const std::string& path) {
  std::string key = path;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Only one operation at a time may talk to a device: their requests would interleave.
class DeviceClaim {
 public:
  explicit DeviceClaim(const std::string& path) : path_(ClaimKey(path)) {
    std::lock_guard<std::mutex> lock(Busy().mutex);
    held_ = Busy().paths.insert(path_).second;
  }
  ~DeviceClaim() {
    if (!held_) return;
    std::lock_guard<std::mutex> lock(Busy().mutex);
    Busy().paths.erase(path_);
  }
  DeviceClaim(const DeviceClaim&) = delete;
  DeviceClaim& operator=(const DeviceClaim&) = delete;
  bool Held() const { return held_; }

 private:
  std::string path_;
  bool held_ = false;
};

void Claimed(DfuOperationObject* operation) {
  DeviceClaim claim(operation->path);
  if (!claim.Held()) {
    operation->control.Update([](DfuOperationRecord& record) { record.errorCode = DFUSE_OP_ALREADY_RUNNING; });
    return;
  }
  RunOperation(operation->control, operation->plan, operation->path.c_str(), SessionTimings{});
}

// No exception leaves the worker (one would end the process in the middle of a flash
// write): it ends the operation with an error code instead.
void Work(DfuOperationObject* operation) {
  std::uint32_t failure = DFUSE_NOERROR;
  try {
    Claimed(operation);
    return;
  } catch (const std::bad_alloc&) {
    failure = DFUSE_MEMORY;
  } catch (...) {
    failure = DFUSE_OP_UNEXPECTED;
  }
  operation->control.Update([failure](DfuOperationRecord& record) { record.errorCode = failure; });
}

// The fields the kit reports start afresh with every launch, whatever the record held.
DfuOperationRecord FreshRecord(const DfuOperationRecord& given) {
  DfuOperationRecord record = given;
  record.percent = 0;
  record.transferSize = 0;
  record.dfuStatus = DFUSTATUS{};
  record.currentRequest = 0;
  record.currentBlock = 0;
  record.currentLength = 0;
  record.currentAddress = 0;
  record.currentElement = 0;
  record.errorCode = DFUSE_NOERROR;
  return record;
}

}  // namespace

std::uint32_t DfuOperation_Launch(const DfuOperationRecord* record, DfuOperationHandle* operation) {
  if (operation == nullptr) return DFUSE_OP_BAD_PARAMETER;
  *operation = nullptr;
  if (record == nullptr) return DFUSE_OP_BAD_PARAMETER;
  const std::int32_t code = record->operation;
  if (code < DFU_OP_DETACH || code > DFU_OP_UPGRADE) return DFUSE_OP_BAD_PARAMETER;
  try {
    auto made = std::make_unique<DfuOperationObject>(FreshRecord(*record), MakeOperationPlan(code, record->image));
    DfuOperationObject* raw = made.get();
    std::lock_guard<std::mutex> lock(Live().mutex);
    Live().operations.insert(raw);
    try {
      raw->worker = std::thread(Work, raw);
    } catch (const std::system_error&) {
      Live().operations.erase(raw);
      return DFUSE_OP_THREAD;
    }
    *operation = made.release();
    return DFUSE_NOERROR;
  } catch (...) {
    return DFUSE_OP_THREAD;
  }
}

std::uint32_t DfuOperation_GetStatus(DfuOperationHandle operation, DfuOperationRecord* record) {
  if (record == nullptr) return DFUSE_OP_BAD_PARAMETER;
  std::lock_guard<std::mutex> lock(Live().mutex);
  if (Live().operations.count(operation) == 0) return DFUSE_OP_BAD_PARAMETER;
  *record = operation->control.Snapshot();
  return DFUSE_NOERROR;
}

std::uint32_t DfuOperation_Stop(DfuOperationHandle* operation, DfuOperationRecord* record) {
  if (operation == nullptr || record == nullptr) return DFUSE_OP_BAD_PARAMETER;
  {
    std::lock_guard<std::mutex> lock(Live().mutex);
    if (Live().operations.erase(*operation) == 0) return DFUSE_OP_BAD_PARAMETER;
  }
  std::unique_ptr<DfuOperationObject> owned(*operation);
  *operation = nullptr;
  owned->control.RequestStop();
  owned->worker.join();
  *record = owned->control.Snapshot();
  return DFUSE_NOERROR;
}
