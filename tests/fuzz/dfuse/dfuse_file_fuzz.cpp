// Any bytes given to the DfuSe file reader, and every image it accepts prepared against a
// small map: no read out of bounds, no unbounded allocation. Each input is also tried with
// its CRC made right, so that the fuzzer reaches the prefixes and elements behind it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dfuse/dfu_operation_record.h"
#include "dfuse/dfuse_crc.h"
#include "dfuse/dfuse_file_format.h"
#include "dfuse/image_prepare.h"

namespace {

void PrepareEvery(const DfuFileContents& contents) {
  static const DfuMappingTarget target = [] {
    DfuMappingTarget t;
    ParseMemoryLayout("@Flash /0x00400000/04*008Kg,01*032Kg,1*256Kc/0x00600000/2*1Ka", t.layout);
    return t;
  }();
  for (const DfuImageData& parsed : contents.images) {
    for (std::int32_t operation : {DFU_OP_ERASE, DFU_OP_UPGRADE, DFU_OP_RETURN}) {
      DfuImageObject image;
      image.data = parsed;
      image.data.alternate = target.alternate;
      PrepareImage(image, target, operation, operation == DFU_OP_UPGRADE);
    }
  }
}

void ParseAndPrepare(const std::uint8_t* data, std::size_t size) {
  DfuFileContents contents;
  if (ParseDfuFile(data, size, contents) == DFUSE_NOERROR) PrepareEvery(contents);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ParseAndPrepare(data, size);
  if (size >= 4) {
    std::vector<std::uint8_t> fixed(data, data + size);
    const std::uint32_t crc = DfuSeCrc(fixed.data(), size - 4);
    for (std::size_t i = 0; i < 4; ++i) fixed[size - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    ParseAndPrepare(fixed.data(), fixed.size());
  }
  return 0;
}
