#pragma once
// Where the data of one element goes, block by block. A DfuSe device puts data block n
// (n >= 2, wValue is 16 bits wide) at its address pointer + (n - 2) * wTransferSize. A block
// is never longer than one control transfer carries, whatever transfer size the device
// advertises; a device that advertises more then takes shorter blocks, but its arithmetic
// would put the next block a whole transfer size further on, so such a block starts a run of
// its own: the address pointer is set to it and it goes as block 2.
#include <cstddef>
#include <cstdint>
#include <vector>

struct DataBlock {
  bool setsPointer = false;  // the address pointer is set to `address` before this block
  std::uint16_t block = 0;
  std::uint32_t address = 0;
  std::size_t offset = 0;  // into the element's data
  std::uint32_t length = 0;
};

// The blocks for `size` bytes at `address`, in address order; empty for no data or a
// transfer size of 0.
std::vector<DataBlock> PlanDataBlocks(std::uint32_t address, std::size_t size, std::uint32_t transferSize,
                                      std::uint32_t maxTransfer);
