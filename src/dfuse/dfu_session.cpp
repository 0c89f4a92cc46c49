#include "dfuse/dfu_session.h"

#include <algorithm>

#include "dfuse/dfuse_codes.h"

namespace {

constexpr std::uint32_t kConfiguration = 0;
constexpr std::uint8_t kSetAddressPointer = 0x21;
constexpr std::uint8_t kErase = 0x41;
constexpr std::uint16_t kCommandBlock = 0;
constexpr int kIdleAttempts = 8;

}  // namespace

std::uint32_t PollTimeoutOf(const DFUSTATUS& status) {
  return static_cast<std::uint32_t>(status.bwPollTimeout[0]) | static_cast<std::uint32_t>(status.bwPollTimeout[1]) << 8 |
         static_cast<std::uint32_t>(status.bwPollTimeout[2]) << 16;
}

DfuSession::~DfuSession() {
  if (handle_ != nullptr) STDFU_Close(&handle_);
}

std::uint32_t DfuSession::Step(std::uint32_t request) {
  if (control_.StopRequested()) return kSessionStopped;
  control_.Update([request](DfuOperationRecord& record) { record.currentRequest = request; });
  return DFUSE_NOERROR;
}

std::uint32_t DfuSession::BlockStep(std::uint32_t request, std::uint16_t block, std::uint32_t length,
                                    std::uint32_t address) {
  if (const std::uint32_t step = Step(request); step != DFUSE_NOERROR) return step;
  control_.Update([block, length, address](DfuOperationRecord& record) {
    record.currentBlock = block;
    record.currentLength = length;
    record.currentAddress = address;
  });
  return DFUSE_NOERROR;
}

std::uint32_t DfuSession::Open(const char* path) {
  if (const std::uint32_t step = Step(DFU_RQ_OPEN); step != DFUSE_NOERROR) return step;
  return STDFU_Open(path, &handle_) == STDFU_NOERROR ? DFUSE_NOERROR : DFUSE_OP_UNEXPECTED;
}

std::uint32_t DfuSession::ReadFunctionalDescriptor() {
  if (const std::uint32_t step = Step(DFU_RQ_GET_DFU_DESCRIPTOR); step != DFUSE_NOERROR) return step;
  std::uint32_t alternates = 0;
  std::uint8_t descriptor[9] = {};
  if (STDFU_GetDFUDescriptor(&handle_, &interface_, &alternates, descriptor) != STDFU_NOERROR) {
    return DFUSE_OP_UNEXPECTED;
  }
  attributes_ = descriptor[2];
  detachTimeout_ = static_cast<std::uint16_t>(descriptor[3] | descriptor[4] << 8);
  transferSize_ = static_cast<std::uint16_t>(descriptor[5] | descriptor[6] << 8);
  const std::uint16_t transferSize = transferSize_;
  control_.Update([transferSize](DfuOperationRecord& record) { record.transferSize = transferSize; });
  return transferSize_ == 0 ? DFUSE_OP_UNEXPECTED : DFUSE_NOERROR;
}

std::uint32_t DfuSession::SelectTarget(std::uint8_t alternate) {
  if (const std::uint32_t step = Step(DFU_RQ_SELECT_TARGET); step != DFUSE_NOERROR) return step;
  return STDFU_SelectCurrentConfiguration(&handle_, kConfiguration, interface_, alternate) == STDFU_NOERROR
             ? DFUSE_NOERROR
             : DFUSE_OP_UNEXPECTED;
}

std::uint32_t DfuSession::GetStatus(DFUSTATUS& status) {
  if (const std::uint32_t step = Step(DFU_RQ_GETSTATUS); step != DFUSE_NOERROR) return step;
  status = DFUSTATUS{};
  if (STDFU_Getstatus(&handle_, &status) != STDFU_NOERROR) return DFUSE_OP_UNEXPECTED;
  const DFUSTATUS seen = status;
  control_.Update([seen](DfuOperationRecord& record) { record.dfuStatus = seen; });
  return DFUSE_NOERROR;
}

std::uint32_t DfuSession::EnsureIdle() {
  BusyWait busy;
  int recoveries = 0;
  for (;;) {
    DFUSTATUS status{};
    if (const std::uint32_t result = GetStatus(status); result != DFUSE_NOERROR) return result;
    switch (status.bState) {
      case DFU_STATE_IDLE:
        return DFUSE_NOERROR;
      case DFU_STATE_ERROR:
        if (++recoveries > kIdleAttempts) return DFUSE_OP_BAD_STATE;
        if (const std::uint32_t step = Step(DFU_RQ_CLRSTATUS); step != DFUSE_NOERROR) return step;
        if (STDFU_Clrstatus(&handle_) != STDFU_NOERROR) return DFUSE_OP_UNEXPECTED;
        break;
      case DFU_STATE_DNLOAD_IDLE:
      case DFU_STATE_UPLOAD_IDLE:
        if (++recoveries > kIdleAttempts) return DFUSE_OP_BAD_STATE;
        if (const std::uint32_t result = Abort(); result != DFUSE_NOERROR) return result;
        break;
      case DFU_STATE_DNLOAD_SYNC:
      case DFU_STATE_DNBUSY:
      case DFU_STATE_MANIFEST_SYNC:
      case DFU_STATE_MANIFEST:
        if (const std::uint32_t result = WaitWhileBusy(status, busy); result != DFUSE_NOERROR) return result;
        break;
      default:
        return DFUSE_OP_BAD_STATE;
    }
  }
}

// A busy answer without a timeout is taken at its word once; after that the kit pauses
// briefly between such answers rather than spin on the bus. The limit counts from the first
// busy answer, on the kit's clock: a timeout longer than what is left of it is cut to it,
// the device is asked once more when the limit is spent, and a device still busy then ends
// the request.
std::uint32_t DfuSession::WaitWhileBusy(const DFUSTATUS& status, BusyWait& wait) {
  const auto now = control_.Now();
  if (!wait.since) wait.since = now;
  const auto waited =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *wait.since).count());
  if (waited >= timings_.busyLimitMs) return DFUSE_OP_RETRY;
  std::uint64_t pause = PollTimeoutOf(status);
  if (pause == 0 && ++wait.answersWithoutTimeout > 1) pause = timings_.zeroPollMs;
  pause = std::min<std::uint64_t>(pause, timings_.busyLimitMs - waited);
  if (pause != 0 && !control_.Sleep(static_cast<std::uint32_t>(pause))) return kSessionStopped;
  return DFUSE_NOERROR;
}

// After a download the device does its work while it answers GETSTATUS with dfuDNBUSY: wait
// the poll timeout it asks for, and go on asking while it stays busy.
std::uint32_t DfuSession::AwaitDownload() {
  BusyWait busy;
  for (;;) {
    DFUSTATUS status{};
    if (const std::uint32_t result = GetStatus(status); result != DFUSE_NOERROR) return result;
    switch (status.bState) {
      case DFU_STATE_DNLOAD_IDLE:
        return DFUSE_NOERROR;
      case DFU_STATE_ERROR:
        return DFUSE_OP_DFU_ERROR;
      case DFU_STATE_DNLOAD_SYNC:
      case DFU_STATE_DNBUSY:
        if (const std::uint32_t result = WaitWhileBusy(status, busy); result != DFUSE_NOERROR) return result;
        break;
      default:
        return DFUSE_OP_BAD_STATE;
    }
  }
}

std::uint32_t DfuSession::Command(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t address) {
  if (const std::uint32_t step = Step(DFU_RQ_DNLOAD); step != DFUSE_NOERROR) return step;
  control_.Update([length, address](DfuOperationRecord& record) {
    record.currentBlock = kCommandBlock;
    record.currentLength = length;
    record.currentAddress = address;
  });
  if (STDFU_Dnload(&handle_, bytes, length, kCommandBlock) != STDFU_NOERROR) return DFUSE_OP_UNEXPECTED;
  return AwaitDownload();
}

std::uint32_t DfuSession::SetAddressPointer(std::uint32_t address) {
  const std::uint8_t command[5] = {kSetAddressPointer, static_cast<std::uint8_t>(address),
                                   static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address >> 16),
                                   static_cast<std::uint8_t>(address >> 24)};
  return Command(command, sizeof command, address);
}

std::uint32_t DfuSession::EraseSector(std::uint32_t address) {
  const std::uint8_t command[5] = {kErase, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                                   static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)};
  return Command(command, sizeof command, address);
}

std::uint32_t DfuSession::WriteBlock(std::uint16_t block, std::uint32_t address, const std::uint8_t* data,
                                     std::uint32_t length) {
  if (const std::uint32_t step = BlockStep(DFU_RQ_DNLOAD, block, length, address); step != DFUSE_NOERROR) return step;
  if (STDFU_Dnload(&handle_, data, length, block) != STDFU_NOERROR) return DFUSE_OP_UNEXPECTED;
  return AwaitDownload();
}

std::uint32_t DfuSession::ReadBlock(std::uint16_t block, std::uint32_t address, std::uint8_t* data,
                                    std::uint32_t length) {
  if (const std::uint32_t step = BlockStep(DFU_RQ_UPLOAD, block, length, address); step != DFUSE_NOERROR) return step;
  if (STDFU_Upload(&handle_, data, length, block) == STDFU_NOERROR) return DFUSE_NOERROR;
  // A refusal leaves the device in dfuERROR, with errSTALLEDPKT after a plain stall or with
  // a status the boot loader chose; any other failure (the device gone, a broken transfer)
  // is a failed request.
  DFUSTATUS status{};
  if (const std::uint32_t result = GetStatus(status); result != DFUSE_NOERROR) return result;
  if (status.bState != DFU_STATE_ERROR) return DFUSE_OP_UNEXPECTED;
  refusalStatus_ = status.bStatus;
  return kUploadRefused;
}

std::uint32_t DfuSession::Abort() {
  if (const std::uint32_t step = Step(DFU_RQ_ABORT); step != DFUSE_NOERROR) return step;
  return STDFU_Abort(&handle_) == STDFU_NOERROR ? DFUSE_NOERROR : DFUSE_OP_UNEXPECTED;
}

std::uint32_t DfuSession::Detach() {
  if (const std::uint32_t step = Step(DFU_RQ_DETACH); step != DFUSE_NOERROR) return step;
  return STDFU_Detach(&handle_, detachTimeout_) == STDFU_NOERROR ? DFUSE_NOERROR : DFUSE_OP_UNEXPECTED;
}

std::uint32_t DfuSession::Leave(const char* path) {
  if (const std::uint32_t step = Step(DFU_RQ_DNLOAD); step != DFUSE_NOERROR) return step;
  control_.Update([](DfuOperationRecord& record) {
    record.currentBlock = kCommandBlock;
    record.currentLength = 0;
  });
  if (STDFU_Dnload(&handle_, nullptr, 0, kCommandBlock) != STDFU_NOERROR) return DFUSE_OP_UNEXPECTED;
  // The GETSTATUS that follows starts the manifestation; the device may drop off the bus
  // before it answers, which is the expected end.
  if (const std::uint32_t step = Step(DFU_RQ_GETSTATUS); step != DFUSE_NOERROR) return step;
  DFUSTATUS status{};
  const bool gone = STDFU_Getstatus(&handle_, &status) != STDFU_NOERROR;
  if (!gone) {
    control_.Update([status](DfuOperationRecord& record) { record.dfuStatus = status; });
    if (status.bState == DFU_STATE_ERROR) return DFUSE_OP_DFU_ERROR;
  }
  if (const std::uint32_t result = AwaitUnplug(gone, PollTimeoutOf(status)); result != DFUSE_NOERROR) return result;
  return AwaitPlug(path);
}

// The device has left when its requests fail. One that still answers after the unplug
// time did not leave DFU mode, whatever poll timeout it asked for.
std::uint32_t DfuSession::AwaitUnplug(bool gone, std::uint32_t pollMs) {
  if (const std::uint32_t step = Step(DFU_RQ_AWAIT_UNPLUG); step != DFUSE_NOERROR) return step;
  std::uint64_t waited = 0;
  while (!gone) {
    if (waited >= timings_.unplugTimeoutMs) return DFUSE_OP_RETRY;
    const std::uint64_t pause =
        std::min<std::uint64_t>(pollMs != 0 ? pollMs : timings_.replugStepMs, timings_.unplugTimeoutMs - waited);
    if (!control_.Sleep(static_cast<std::uint32_t>(pause))) return kSessionStopped;
    waited += pause;
    DFUSTATUS status{};
    gone = STDFU_Getstatus(&handle_, &status) != STDFU_NOERROR;
    if (!gone) {
      control_.Update([status](DfuOperationRecord& record) { record.dfuStatus = status; });
      if (status.bState == DFU_STATE_ERROR) return DFUSE_OP_DFU_ERROR;
      pollMs = PollTimeoutOf(status);
    }
  }
  STDFU_Close(&handle_);
  handle_ = nullptr;
  return DFUSE_NOERROR;
}

// A device that runs its application need not come back as a DFU device: not seeing it
// again within the plug time is no failure. One that does come back is identified.
std::uint32_t DfuSession::AwaitPlug(const char* path) {
  if (const std::uint32_t step = Step(DFU_RQ_AWAIT_PLUG); step != DFUSE_NOERROR) return step;
  std::uint64_t waited = 0;
  while (STDFU_Open(path, &handle_) != STDFU_NOERROR) {
    handle_ = nullptr;
    if (waited >= timings_.plugTimeoutMs) return DFUSE_NOERROR;
    if (!control_.Sleep(timings_.replugStepMs)) return kSessionStopped;
    waited += timings_.replugStepMs;
  }
  if (const std::uint32_t step = Step(DFU_RQ_IDENTIFY); step != DFUSE_NOERROR) return step;
  std::uint8_t descriptor[18] = {};
  const bool identified = STDFU_GetDeviceDescriptor(&handle_, descriptor) == STDFU_NOERROR;
  STDFU_Close(&handle_);
  handle_ = nullptr;
  return identified ? DFUSE_NOERROR : DFUSE_OP_UNEXPECTED;
}

std::uint32_t DfuSession::Close() {
  if (const std::uint32_t step = Step(DFU_RQ_CLOSE); step != DFUSE_NOERROR) return step;
  const std::uint32_t result = STDFU_Close(&handle_);
  handle_ = nullptr;
  return result == STDFU_NOERROR ? DFUSE_NOERROR : DFUSE_OP_UNEXPECTED;
}
