/*
 * Turns the operation, percent and error code of a pass into what a tick reports and which step
 * follows, and answers whether a pass is under way, exit may proceed or a timer is the adopted
 * one. The functions keep no state between calls: the adopted timer's id lives with the caller.
 */
#include "dfu/dfu_pass_rules.h"

#include "dfuse/dfuse_codes.h"
#include "panel/progress.h"

namespace {
constexpr std::int64_t kEraseBarSpan = 101;
constexpr std::uint8_t kEnded = 100;
}  // namespace

TickProgress ProgressOfTick(std::int32_t operation, std::uint8_t percent, std::int64_t elapsedSeconds) {
  switch (operation) {
    case DFU_OP_DETACH:
    case DFU_OP_RETURN:
    case DFU_OP_UPLOAD:
    case DFU_OP_UPGRADE:
      return TickProgress{true, operation, percent};
    case DFU_OP_ERASE:
      // The value runs from 0 to 100 and starts over: 100 seconds give 100, 101 give 0 and 250
      // give 48.
      return TickProgress{true, PHASE_ERASE_CU, static_cast<int>(elapsedSeconds % kEraseBarSpan)};
    default:
      return TickProgress{false, 0, 0};
  }
}

TickOutcome OutcomeOfTick(std::int32_t operation, std::uint8_t percent, std::uint32_t errorCode) {
  // Errors are judged before the percent, so a pass that failed at 100 is not taken as ended.
  if (errorCode == DFUSE_OP_UNSUPPORTED) return TickOutcome::Unsupported;
  if (errorCode != DFUSE_NOERROR) return TickOutcome::Failed;
  if (percent != kEnded) return TickOutcome::Running;
  switch (operation) {
    case DFU_OP_ERASE:
      return TickOutcome::EraseEnded;
    case DFU_OP_UPGRADE:
      return TickOutcome::WriteEnded;
    case DFU_OP_RETURN:
      return TickOutcome::ReturnEnded;
    // DETACH and UPLOAD have no follow-up step, so they stay Running even at 100.
    default:
      return TickOutcome::Running;
  }
}

bool FailedPassOffersNewCycle(std::int32_t operation) {
  return operation == DFU_OP_ERASE || operation == DFU_OP_UPGRADE;
}

bool PassUnderWay(const DfuOperationRecord& record) {
  if (record.errorCode != DFUSE_NOERROR) return false;
  if (record.operation == DFU_OP_ERASE) return true;
  return record.operation == DFU_OP_UPGRADE && record.percent != kEnded;
}

bool ExitMayProceed(const DfuOperationRecord& record) {
  const std::uint32_t request = record.currentRequest;
  const std::uint32_t errorCode = record.errorCode;
  if (record.operation != DFU_OP_RETURN || errorCode != DFUSE_NOERROR || record.percent == kEnded) return true;
  return request == DFU_RQ_AWAIT_UNPLUG || request == DFU_RQ_AWAIT_PLUG || request == DFU_RQ_IDENTIFY;
}

bool AdoptTimerTick(std::uintptr_t* adopted, std::uintptr_t tickingTimer) {
  // With 0 stored, a tick of timer 7 stores 7 and answers true; a later tick of 9 leaves 7 in
  // place and answers false.
  if (*adopted == 0) *adopted = tickingTimer;
  return *adopted == tickingTimer;
}
