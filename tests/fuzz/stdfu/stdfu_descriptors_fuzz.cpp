// Descriptors come from the device: whatever their lengths say, reading them stays inside
// the bytes received, and what is found is consistent with them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "stdfu/dfu_descriptors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  if (const auto dfu = stdfu::FindDfuInterface(bytes)) {
    if (dfu->functional[0] < 9 || dfu->functional[1] != stdfu::kDescriptorDfuFunctional) std::abort();
  }
  if (size >= 2) {
    if (const auto interface = stdfu::FindInterfaceDescriptor(bytes, data[0], data[1])) {
      if ((*interface)[1] != stdfu::kDescriptorInterface || (*interface)[2] != data[0] || (*interface)[3] != data[1]) {
        std::abort();
      }
    }
  }
  if (const auto text = stdfu::StringDescriptorText(bytes)) {
    if (text->size() * 2 + 2 > size) std::abort();
  }
  return 0;
}
