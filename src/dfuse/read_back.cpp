#include "dfuse/read_back.h"

#include <algorithm>
#include <vector>

#include "dfuse/dfuse_codes.h"

namespace {

constexpr std::uint32_t kFirstDataBlock = 2;
constexpr std::uint32_t kBlocksPerRun = 0xFFFFu - kFirstDataBlock + 1;
constexpr std::uint32_t kLongestControlTransfer = 4096;

}  // namespace

std::uint64_t ReadBackBytes(const OperationPlan& plan) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < plan.elements.size() && i < plan.readBack.size(); ++i) {
    if (plan.readBack[i]) total += plan.elements[i].data.size();
  }
  return total;
}

std::uint32_t UploadPieceLength(std::uint16_t transferSize) {
  return std::min<std::uint32_t>(transferSize, kLongestControlTransfer);
}

std::size_t FirstDifference(const std::uint8_t* expected, const std::uint8_t* got, std::size_t length) {
  return static_cast<std::size_t>(std::mismatch(expected, expected + length, got).first - expected);
}

std::uint32_t ReadBack(DfuSession& session, WorkerControl& control, const OperationPlan& plan,
                       const std::function<void(std::uint32_t)>& compared) {
  if ((session.Attributes() & DFU_ATTR_CAN_UPLOAD) == 0) return DFUSE_NOERROR;
  const std::uint32_t piece = UploadPieceLength(session.TransferSize());
  // Block n reads at the address pointer plus (n - 2) transfer sizes: pieces shorter than
  // the transfer size each need an address pointer of their own.
  const std::size_t runLimit =
      static_cast<std::size_t>(piece == session.TransferSize() ? kBlocksPerRun : 1) * piece;
  std::vector<std::uint8_t> got(piece);
  bool answered = false;
  for (std::size_t i = 0; i < plan.elements.size() && i < plan.readBack.size(); ++i) {
    if (!plan.readBack[i]) continue;
    const DfuElement& element = plan.elements[i];
    const std::size_t size = element.data.size();
    for (std::size_t runStart = 0; runStart < size; runStart += runLimit) {
      const std::size_t runEnd = runStart + std::min(runLimit, size - runStart);
      // The address pointer is set by a download; an upload starts from dfuIDLE.
      std::uint32_t result = session.SetAddressPointer(element.address + static_cast<std::uint32_t>(runStart));
      if (result == DFUSE_NOERROR) result = session.Abort();
      if (result != DFUSE_NOERROR) return result;
      std::uint32_t block = kFirstDataBlock;
      for (std::size_t offset = runStart; offset < runEnd; offset += piece, ++block) {
        const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(piece, runEnd - offset));
        const std::uint8_t* expected = element.data.data() + offset;
        // A byte the device does not send keeps a value that differs from the expected one.
        std::transform(expected, expected + length, got.begin(), [](std::uint8_t b) {
          return static_cast<std::uint8_t>(~b);
        });
        const std::uint32_t address = element.address + static_cast<std::uint32_t>(offset);
        result = session.ReadBlock(static_cast<std::uint16_t>(block), address, got.data(), length);
        // A device that refuses the very first read does not let its memory be read at all.
        if (result == kUploadRefused && !answered) return session.EnsureIdle();
        if (result == kUploadRefused) return DFUSE_OP_UNEXPECTED;
        if (result != DFUSE_NOERROR) return result;
        answered = true;
        const std::size_t difference = FirstDifference(expected, got.data(), length);
        if (difference < length) {
          const std::uint32_t wrong = address + static_cast<std::uint32_t>(difference);
          control.Update([wrong](DfuOperationRecord& record) { record.currentAddress = wrong; });
          return DFUSE_OP_VERIFY;
        }
        compared(length);
      }
      if (const std::uint32_t aborted = session.Abort(); aborted != DFUSE_NOERROR) return aborted;
    }
  }
  return DFUSE_NOERROR;
}
