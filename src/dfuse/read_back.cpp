#include "dfuse/read_back.h"

#include <algorithm>
#include <vector>

#include "dfuse/block_plan.h"
#include "dfuse/dfuse_codes.h"
#include "dfuse/dfuse_kit.h"

namespace {

// Where the outcome of the check sits in the record's kit-owned block.
constexpr std::size_t kOutcomeByte = 0;
constexpr std::size_t kRefusalByte = 1;

void NoteOutcome(WorkerControl& control, std::uint8_t outcome, std::uint8_t refusal = 0) {
  control.Update([outcome, refusal](DfuOperationRecord& record) {
    record.kitBlock[kOutcomeByte] = outcome;
    record.kitBlock[kRefusalByte] = refusal;
  });
}

}  // namespace

std::uint64_t ReadBackBytes(const OperationPlan& plan) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < plan.elements.size() && i < plan.readBack.size(); ++i) {
    if (plan.readBack[i]) total += plan.elements[i].data.size();
  }
  return total;
}

std::size_t FirstDifference(const std::uint8_t* expected, const std::uint8_t* got, std::size_t length) {
  return static_cast<std::size_t>(std::mismatch(expected, expected + length, got).first - expected);
}

std::uint32_t ReadBack(DfuSession& session, WorkerControl& control, const OperationPlan& plan,
                       const std::function<void(std::uint32_t)>& compared) {
  NoteOutcome(control, DFU_READ_BACK_NONE);
  if ((session.Attributes() & DFU_ATTR_CAN_UPLOAD) == 0) {
    NoteOutcome(control, DFU_READ_BACK_NOT_OFFERED);
    return DFUSE_NOERROR;
  }
  std::vector<std::uint8_t> got(std::min<std::uint32_t>(session.TransferSize(), STDFU_MAX_TRANSFER));
  bool answered = false;
  for (std::size_t i = 0; i < plan.elements.size() && i < plan.readBack.size(); ++i) {
    if (!plan.readBack[i]) continue;
    const DfuElement& element = plan.elements[i];
    // The same blocks as the write: block n is read at the address pointer plus (n - 2)
    // transfer sizes, so a piece shorter than the transfer size gets a pointer of its own.
    bool runOpen = false;
    for (const DataBlock& b :
         PlanDataBlocks(element.address, element.data.size(), session.TransferSize(), STDFU_MAX_TRANSFER)) {
      if (b.setsPointer) {
        // The address pointer is set by a download, and an upload starts from dfuIDLE.
        std::uint32_t result = runOpen ? session.Abort() : DFUSE_NOERROR;
        if (result == DFUSE_NOERROR) result = session.SetAddressPointer(b.address);
        if (result == DFUSE_NOERROR) result = session.Abort();
        if (result != DFUSE_NOERROR) return result;
        runOpen = true;
      }
      const std::uint8_t* expected = element.data.data() + b.offset;
      // A byte the device does not send keeps a value that differs from the expected one.
      std::transform(expected, expected + b.length, got.begin(), [](std::uint8_t byte) {
        return static_cast<std::uint8_t>(~byte);
      });
      const std::uint32_t result = session.ReadBlock(b.block, b.address, got.data(), b.length);
      // A device that refuses the very first read, whatever status it gives, does not let
      // its memory be read at all: failing the pass would fail every retry of a write that
      // went well. One that has answered a read and then refuses one is in trouble.
      if (result == kUploadRefused && !answered) {
        const std::uint32_t idle = session.EnsureIdle();
        if (idle == DFUSE_NOERROR) NoteOutcome(control, DFU_READ_BACK_REFUSED, session.RefusalStatus());
        return idle;
      }
      if (result == kUploadRefused) return DFUSE_OP_DFU_ERROR;
      if (result != DFUSE_NOERROR) return result;
      answered = true;
      const std::size_t difference = FirstDifference(expected, got.data(), b.length);
      if (difference < b.length) {
        const std::uint32_t wrong = b.address + static_cast<std::uint32_t>(difference);
        control.Update([wrong](DfuOperationRecord& record) { record.currentAddress = wrong; });
        return DFUSE_OP_VERIFY;
      }
      compared(b.length);
    }
    if (runOpen) {
      if (const std::uint32_t aborted = session.Abort(); aborted != DFUSE_NOERROR) return aborted;
    }
  }
  NoteOutcome(control, DFU_READ_BACK_COMPARED);
  return DFUSE_NOERROR;
}

std::uint32_t DfuOperation_GetReadBack(const DfuOperationRecord* record, std::uint8_t* outcome, std::uint8_t* status) {
  if (record == nullptr || outcome == nullptr || status == nullptr) return DFUSE_OP_BAD_PARAMETER;
  *outcome = record->kitBlock[kOutcomeByte];
  *status = record->kitBlock[kRefusalByte];
  return DFUSE_NOERROR;
}
