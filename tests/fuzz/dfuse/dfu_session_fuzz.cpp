// A whole write pass (UPGRADE, with its read-back) and a leave (RETURN) against a scripted
// boot loader whose every answer comes from the fuzzer: bState, bStatus, bwPollTimeout,
// failed and short transfers, stalls, unplugs, wrong data on UPLOAD. The worker's clock is
// the target's own and moves only when the worker sleeps.
// Oracle: no crash; no wait for one request past the busy limit (or, while leaving, past
// the unplug time); a pass at 100 % only when every byte of the image was acknowledged at
// its address and every byte the device answered to the read-back matched the image, the
// whole of it answered unless the device lacks bitCanUpload or refused its very first UPLOAD
// (the transfer failed and the device then said dfuERROR, with whatever bStatus); and the
// record says which of the three it was, with the bStatus of the refusal.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "dfuse/dfu_session.h"
#include "dfuse/dfuse_kit.h"
#include "dfuse/image_prepare.h"
#include "dfuse/operation_plan.h"
#include "dfuse/operation_runs.h"
#include "dfuse/read_back.h"
#include "dfuse/worker_control.h"
#include "stdfu/stdfu.h"

namespace {

constexpr std::uint32_t kFlash = 0x00400000;
constexpr char kPath[] = "scripted";

// Busy limit, pause between busy answers without a timeout, replug step, unplug and plug
// times: short, so that a run of the fake clock stays short too.
constexpr SessionTimings kTimings{300, 1, 10, 200, 50};

class FakeClock : public WorkerClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return now_; }
  void Sleep(std::uint32_t milliseconds) override {
    now_ += std::chrono::milliseconds(milliseconds);
    sinceRequest += milliseconds;
  }
  std::uint64_t sinceRequest = 0;  // slept since the last request other than GETSTATUS

 private:
  std::chrono::steady_clock::time_point now_{};
};

struct Pending {
  bool any = false;
  std::uint16_t block = 0;
  std::vector<std::uint8_t> data;
};

// The scripted device and what the oracle needs to know of the session.
struct Script {
  FuzzedDataProvider* fuzz = nullptr;
  FakeClock* clock = nullptr;
  std::uint64_t waitLimit = 0;
  std::uint8_t attributes = 0;
  std::uint16_t transferSize = 0;
  bool gone = false;
  std::uint32_t pointer = 0;
  Pending pending;
  std::map<std::uint32_t, std::uint8_t> acknowledged;  // bytes whose block the device took
  std::map<std::uint32_t, std::uint8_t> answered;      // bytes the device gave to UPLOADs
  bool firstUploadFailed = false;   // its GETSTATUS not yet answered
  bool firstUploadRefused = false;
  std::uint8_t refusalStatus = 0;
  int uploads = 0;
};

Script g_script;
int g_handle = 0;

// A request other than GETSTATUS starts a new wait.
void NewRequest() {
  if (g_script.clock->sinceRequest > g_script.waitLimit) std::abort();
  g_script.clock->sinceRequest = 0;
}

bool Fails() {
  if (g_script.gone) return true;
  const std::uint8_t roll = g_script.fuzz->ConsumeIntegral<std::uint8_t>();
  if (roll == 0xFF) g_script.gone = true;  // unplugged
  return roll >= 0xF0;
}

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The device takes the pending download: a set-address command moves the pointer, a data
// block lands at pointer + (block - 2) * transfer size.
void Acknowledge() {
  Pending& p = g_script.pending;
  if (!p.any) return;
  p.any = false;
  if (p.block == 0 && p.data.size() == 5 && p.data[0] == 0x21) g_script.pointer = Le32(&p.data[1]);
  if (p.block < 2) return;
  const std::uint64_t start = g_script.pointer + static_cast<std::uint64_t>(p.block - 2) * g_script.transferSize;
  for (std::size_t i = 0; i < p.data.size(); ++i) {
    g_script.acknowledged[static_cast<std::uint32_t>(start + i)] = p.data[i];
  }
}

}  // namespace

extern "C" {

std::uint32_t STDFU_Open(const char*, STDFU_HANDLE* handle) {
  NewRequest();
  *handle = nullptr;
  if (g_script.gone) {
    // A device that went may come back.
    if (g_script.fuzz->ConsumeBool()) return STDFU_OPENDRIVERERROR;
    g_script.gone = false;
  }
  if (Fails()) return STDFU_OPENDRIVERERROR;
  *handle = &g_handle;
  return STDFU_NOERROR;
}

std::uint32_t STDFU_Close(STDFU_HANDLE* handle) {
  NewRequest();
  *handle = nullptr;
  return STDFU_NOERROR;
}

std::uint32_t STDFU_GetDeviceDescriptor(STDFU_HANDLE*, void* descriptor) {
  NewRequest();
  if (Fails()) return STDFU_ERRORWHILEREADING;
  std::memset(descriptor, 0, 18);
  return STDFU_NOERROR;
}

std::uint32_t STDFU_GetDFUDescriptor(STDFU_HANDLE*, std::uint32_t* dfuInterface, std::uint32_t* alternates,
                                     void* descriptor) {
  NewRequest();
  if (Fails()) return STDFU_ERRORWHILEREADING;
  *dfuInterface = 0;
  *alternates = 1;
  const std::uint8_t d[9] = {9, 0x21, g_script.attributes, 0xFF, 0, static_cast<std::uint8_t>(g_script.transferSize),
                             static_cast<std::uint8_t>(g_script.transferSize >> 8), 0x1A, 0x01};
  std::memcpy(descriptor, d, sizeof d);
  return STDFU_NOERROR;
}

std::uint32_t STDFU_SelectCurrentConfiguration(STDFU_HANDLE*, std::uint32_t, std::uint32_t, std::uint32_t) {
  NewRequest();
  return Fails() ? STDFU_ERRORWHILEWRITING : STDFU_NOERROR;
}

std::uint32_t STDFU_Dnload(STDFU_HANDLE*, const std::uint8_t* data, std::uint32_t length, std::uint16_t block) {
  NewRequest();
  if (Fails()) return STDFU_ERRORWHILEWRITING;
  g_script.pending.any = true;
  g_script.pending.block = block;
  g_script.pending.data.assign(data, data + length);
  return STDFU_NOERROR;
}

std::uint32_t STDFU_Upload(STDFU_HANDLE*, std::uint8_t* data, std::uint32_t length, std::uint16_t block) {
  NewRequest();
  if (length > 4096) std::abort();  // more than one control transfer carries
  const bool first = g_script.uploads++ == 0;
  if (Fails()) {
    g_script.firstUploadFailed = first;
    return STDFU_ERRORWHILEREADING;
  }
  // A short answer fills only its bytes; a wrong one flips some.
  const std::uint32_t given = g_script.fuzz->ConsumeBool() ? length : g_script.fuzz->ConsumeIntegralInRange<std::uint32_t>(0, length);
  const std::uint64_t start = g_script.pointer + static_cast<std::uint64_t>(block - 2) * g_script.transferSize;
  const std::uint8_t flip = g_script.fuzz->ConsumeBool() ? g_script.fuzz->ConsumeIntegral<std::uint8_t>() : 0;
  const std::uint32_t flipAt = g_script.fuzz->ConsumeIntegralInRange<std::uint32_t>(0, length);
  for (std::uint32_t i = 0; i < given; ++i) {
    const auto address = static_cast<std::uint32_t>(start + i);
    const auto found = g_script.acknowledged.find(address);
    std::uint8_t byte = found == g_script.acknowledged.end() ? 0xFF : found->second;
    if (i == flipAt) byte ^= flip;
    data[i] = byte;
    g_script.answered[address] = byte;
  }
  return STDFU_NOERROR;
}

std::uint32_t STDFU_Getstatus(STDFU_HANDLE*, DFUSTATUS* status) {
  const bool afterFailedFirstUpload = g_script.firstUploadFailed;
  g_script.firstUploadFailed = false;
  if (Fails()) return STDFU_ERRORWHILEREADING;
  FuzzedDataProvider& f = *g_script.fuzz;
  // Mostly the answers of a device at work; sometimes anything at all.
  static const std::uint8_t kStates[] = {5, 4, 2, 10, 3, 9, 6, 7};
  status->bState = f.ConsumeBool() ? f.PickValueInArray(kStates) : f.ConsumeIntegral<std::uint8_t>();
  status->bStatus = f.ConsumeBool() ? 0 : f.ConsumeIntegral<std::uint8_t>();
  const std::uint32_t poll = f.ConsumeBool() ? f.ConsumeIntegralInRange<std::uint32_t>(0, 20)
                                             : f.ConsumeIntegralInRange<std::uint32_t>(0, 0xFFFFFF);
  status->bwPollTimeout[0] = static_cast<std::uint8_t>(poll);
  status->bwPollTimeout[1] = static_cast<std::uint8_t>(poll >> 8);
  status->bwPollTimeout[2] = static_cast<std::uint8_t>(poll >> 16);
  status->iString = 0;
  if (status->bState == 5) Acknowledge();
  if (afterFailedFirstUpload && status->bState == 10) {
    g_script.firstUploadRefused = true;
    g_script.refusalStatus = status->bStatus;
  }
  return STDFU_NOERROR;
}

std::uint32_t STDFU_Clrstatus(STDFU_HANDLE*) {
  NewRequest();
  g_script.pending.any = false;
  return Fails() ? STDFU_ERRORWHILEWRITING : STDFU_NOERROR;
}

std::uint32_t STDFU_Abort(STDFU_HANDLE*) {
  NewRequest();
  g_script.pending.any = false;
  return Fails() ? STDFU_ERRORWHILEWRITING : STDFU_NOERROR;
}

std::uint32_t STDFU_Detach(STDFU_HANDLE*, std::uint16_t) {
  NewRequest();
  return Fails() ? STDFU_ERRORWHILEWRITING : STDFU_NOERROR;
}

}  // extern "C"

namespace {

OperationPlan UpgradePlan(FuzzedDataProvider& f) {
  DfuMappingTarget target;
  // Four erasable sectors and one that may be written but not erased (never read back).
  ParseMemoryLayout("@Flash /0x00400000/4*1Kg,1*1Ke", target.layout);
  DfuImageObject image;
  const auto first = f.ConsumeIntegralInRange<std::uint32_t>(1, 2600);
  std::vector<std::uint8_t> data(first);
  for (std::uint32_t i = 0; i < first; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  if (f.ConsumeBool()) std::fill(data.begin() + std::min<std::uint32_t>(first, 1024), data.end(), 0xFF);
  image.data.elements.push_back(DfuElement{kFlash, data});
  if (f.ConsumeBool()) image.data.elements.push_back(DfuElement{kFlash + 0x1000, std::vector<std::uint8_t>(300, 0x42)});
  PrepareImage(image, target, DFU_OP_UPGRADE, false);
  return MakeOperationPlan(DFU_OP_UPGRADE, &image);
}

void CheckEndOfUpgrade(const OperationPlan& plan, const DfuOperationRecord& record) {
  if (record.percent != 100) return;
  if (record.errorCode != DFUSE_NOERROR) std::abort();
  const bool readable = (g_script.attributes & DFU_ATTR_CAN_UPLOAD) != 0;
  if (!readable && g_script.uploads != 0) std::abort();
  const bool checked = readable && !g_script.firstUploadRefused;
  std::uint8_t outcome = 0;
  std::uint8_t refusal = 0;
  if (DfuOperation_GetReadBack(&record, &outcome, &refusal) != DFUSE_NOERROR) std::abort();
  const std::uint8_t expected =
      !readable ? DFU_READ_BACK_NOT_OFFERED : checked ? DFU_READ_BACK_COMPARED : DFU_READ_BACK_REFUSED;
  if (outcome != expected) std::abort();
  if (refusal != (expected == DFU_READ_BACK_REFUSED ? g_script.refusalStatus : 0)) std::abort();
  for (std::size_t e = 0; e < plan.elements.size(); ++e) {
    const DfuElement& element = plan.elements[e];
    for (std::size_t i = 0; i < element.data.size(); ++i) {
      const auto address = element.address + static_cast<std::uint32_t>(i);
      const auto taken = g_script.acknowledged.find(address);
      if (taken == g_script.acknowledged.end() || taken->second != element.data[i]) std::abort();
      if (!checked || !plan.readBack[e]) continue;
      const auto read = g_script.answered.find(address);
      if (read == g_script.answered.end() || read->second != element.data[i]) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fuzz(data, size);
  FakeClock clock;
  const SessionTimings timings = kTimings;
  g_script = Script{};
  g_script.fuzz = &fuzz;
  g_script.clock = &clock;
  g_script.waitLimit = std::max(timings.busyLimitMs, timings.unplugTimeoutMs);
  g_script.attributes = fuzz.ConsumeIntegral<std::uint8_t>();
  static const std::uint16_t kTransferSizes[] = {2048, 64, 1000, 8192, 0};
  g_script.transferSize = fuzz.PickValueInArray(kTransferSizes);

  const OperationPlan upgrade = UpgradePlan(fuzz);
  DfuOperationRecord record{};
  record.operation = DFU_OP_UPGRADE;
  record.errorCode = DFUSE_NOERROR;
  WorkerControl writing(record, &clock);
  RunOperation(writing, upgrade, kPath, timings);
  NewRequest();
  CheckEndOfUpgrade(upgrade, writing.Snapshot());

  DfuImageObject empty;
  DfuMappingTarget target;
  ParseMemoryLayout("@Flash /0x00400000/4*1Kg", target.layout);
  PrepareImage(empty, target, DFU_OP_RETURN, false);
  record.operation = DFU_OP_RETURN;
  WorkerControl leaving(record, &clock);
  RunOperation(leaving, MakeOperationPlan(DFU_OP_RETURN, &empty), kPath, timings);
  NewRequest();
  const DfuOperationRecord left = leaving.Snapshot();
  if (left.percent == 100 && left.errorCode != DFUSE_NOERROR) std::abort();
  return 0;
}
