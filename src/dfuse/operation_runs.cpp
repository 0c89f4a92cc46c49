#include "dfuse/operation_runs.h"

#include <algorithm>

#include "dfuse/block_plan.h"
#include "dfuse/dfuse_codes.h"
#include "dfuse/fine_timer.h"
#include "dfuse/read_back.h"

namespace {

void SetPercent(WorkerControl& control, std::uint8_t percent) {
  control.Update([percent](DfuOperationRecord& record) { record.percent = percent; });
}

void SetElement(WorkerControl& control, std::uint32_t index) {
  control.Update([index](DfuOperationRecord& record) { record.currentElement = index; });
}

std::uint32_t RunErase(DfuSession& session, WorkerControl& control, const OperationPlan& plan) {
  const std::size_t count = plan.eraseSectors.size();
  for (std::size_t i = 0; i < count; ++i) {
    SetElement(control, static_cast<std::uint32_t>(i));
    if (const std::uint32_t result = session.EraseSector(plan.eraseSectors[i].start); result != DFUSE_NOERROR) {
      return result;
    }
    SetPercent(control, RunningPercent(i + 1, count));
  }
  return session.Abort();
}

// Writes every element and then reads back what the erase pass made room for; the percent
// counts written and read-back bytes together, so that 100 means written and checked.
std::uint32_t RunUpgrade(DfuSession& session, WorkerControl& control, const OperationPlan& plan) {
  std::uint64_t total = 0;
  for (const DfuElement& element : plan.elements) total += element.data.size();
  if (session.Attributes() & DFU_ATTR_CAN_UPLOAD) total += ReadBackBytes(plan);
  std::uint64_t done = 0;
  const auto advance = [&control, &done, total](std::uint32_t length) {
    done += length;
    SetPercent(control, RunningPercent(done, total));
  };
  for (std::size_t i = 0; i < plan.elements.size(); ++i) {
    SetElement(control, static_cast<std::uint32_t>(i));
    const DfuElement& element = plan.elements[i];
    for (const DataBlock& b :
         PlanDataBlocks(element.address, element.data.size(), session.TransferSize(), STDFU_MAX_TRANSFER)) {
      if (b.setsPointer) {
        if (const std::uint32_t result = session.SetAddressPointer(b.address); result != DFUSE_NOERROR) return result;
      }
      const std::uint32_t result = session.WriteBlock(b.block, b.address, element.data.data() + b.offset, b.length);
      if (result != DFUSE_NOERROR) return result;
      advance(b.length);
    }
  }
  if (const std::uint32_t result = session.Abort(); result != DFUSE_NOERROR) return result;
  return ReadBack(session, control, plan, advance);
}

// Opens the device and readies it for the plan: a device that may not leave DFU mode is
// told so before it is touched; every other operation but DETACH first brings the device to
// dfuIDLE (clearing an error left by an earlier failed pass) and only then selects the
// target, since a device that a stopped pass left busy refuses SET_INTERFACE until a
// GETSTATUS has let it finish its work.
std::uint32_t Connect(DfuSession& session, const OperationPlan& plan, const char* path) {
  std::uint32_t result = session.Open(path);
  if (result == DFUSE_NOERROR) result = session.ReadFunctionalDescriptor();
  if (result != DFUSE_NOERROR) return result;
  if (plan.operation == DFU_OP_RETURN &&
      (session.Attributes() & (DFU_ATTR_WILL_DETACH | DFU_ATTR_MANIFESTATION_TOLERANT)) == 0) {
    return DFUSE_OP_UNSUPPORTED;
  }
  if (plan.operation != DFU_OP_DETACH) result = session.EnsureIdle();
  if (result == DFUSE_NOERROR && plan.hasTarget) result = session.SelectTarget(plan.alternate);
  return result;
}

std::uint32_t Run(DfuSession& session, WorkerControl& control, const OperationPlan& plan, const char* path) {
  if (plan.problem != DFUSE_NOERROR) return plan.problem;
  if (plan.operation == DFU_OP_UPLOAD) return DFUSE_OP_UNSUPPORTED;
  std::uint32_t result = Connect(session, plan, path);
  if (result != DFUSE_NOERROR) return result;
  switch (plan.operation) {
    case DFU_OP_ERASE:
      result = RunErase(session, control, plan);
      break;
    case DFU_OP_UPGRADE:
      result = RunUpgrade(session, control, plan);
      break;
    case DFU_OP_RETURN:
      // The device leaves the bus: there is nothing left to close.
      result = session.SetAddressPointer(plan.leaveAddress);
      return result == DFUSE_NOERROR ? session.Leave(path) : result;
    default:
      result = session.Detach();
      break;
  }
  if (result == DFUSE_NOERROR) result = session.Close();
  return result;
}

}  // namespace

std::uint8_t RunningPercent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(done * 100 / total, 99));
}

void RunOperation(WorkerControl& control, const OperationPlan& plan, const char* path, const SessionTimings& timings) {
  std::uint32_t result = DFUSE_NOERROR;
  {
    const FineTimer fineTimer;
    DfuSession session(control, timings);
    result = Run(session, control, plan, path);
  }
  if (result == kSessionStopped) return;
  control.Update([result](DfuOperationRecord& record) {
    if (result == DFUSE_NOERROR) {
      record.percent = 100;
    } else {
      record.errorCode = result;
    }
  });
}
