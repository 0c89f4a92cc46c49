#include "dfuse/read_back.h"

#include <algorithm>
#include <vector>

#include "dfuse/block_plan.h"
#include "dfuse/dfuse_codes.h"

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
  if ((session.Attributes() & DFU_ATTR_CAN_UPLOAD) == 0) return DFUSE_NOERROR;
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
      // A device that refuses the very first read does not let its memory be read at all.
      if (result == kUploadRefused && !answered) return session.EnsureIdle();
      if (result == kUploadRefused) return DFUSE_OP_UNEXPECTED;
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
  return DFUSE_NOERROR;
}
