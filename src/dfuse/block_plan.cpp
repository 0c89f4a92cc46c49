#include "dfuse/block_plan.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kFirstDataBlock = 2;
constexpr std::uint32_t kLastBlock = 0xFFFF;

}  // namespace

std::vector<DataBlock> PlanDataBlocks(std::uint32_t address, std::size_t size, std::uint32_t transferSize,
                                      std::uint32_t maxTransfer) {
  std::vector<DataBlock> blocks;
  const std::uint32_t piece = std::min(transferSize, maxTransfer);
  if (piece == 0) return blocks;
  blocks.reserve(size / piece + 1);
  std::uint64_t runAddress = 0;
  std::uint32_t block = 0;  // 0: no run open yet
  for (std::size_t offset = 0; offset < size; offset += piece) {
    const std::uint64_t at = static_cast<std::uint64_t>(address) + offset;
    const std::uint32_t next = block + 1;
    // The block continues the run only where the device's arithmetic puts its number.
    const bool continues = block != 0 && next <= kLastBlock &&
                           runAddress + static_cast<std::uint64_t>(next - kFirstDataBlock) * transferSize == at;
    DataBlock b;
    b.setsPointer = !continues;
    if (continues) {
      block = next;
    } else {
      runAddress = at;
      block = kFirstDataBlock;
    }
    b.block = static_cast<std::uint16_t>(block);
    b.address = static_cast<std::uint32_t>(at);
    b.offset = offset;
    b.length = static_cast<std::uint32_t>(std::min<std::size_t>(piece, size - offset));
    blocks.push_back(b);
  }
  return blocks;
}
