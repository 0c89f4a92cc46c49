// The device's memory map, read from the layout strings of its alternate settings.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dfuse/dfuse_kit.h"
#include "dfuse/mapping_target.h"
#include "stdfu/stdfu.h"

struct DfuMappingObject {
  std::vector<DfuMappingTarget> targets;
};

namespace {

constexpr std::uint32_t kConfiguration = 0;
constexpr std::uint8_t kInterfaceDescriptorType = 4;
constexpr std::uint32_t kInterfaceDescriptorSize = 9;
// The longest string descriptor holds 126 UTF-16 units.
constexpr std::uint32_t kStringSize = 256;

// Owns an open STDFU handle and closes it on every way out.
class OpenDevice {
 public:
  ~OpenDevice() {
    if (handle_ != nullptr) STDFU_Close(&handle_);
  }
  std::uint32_t Open(const char* path) { return STDFU_Open(path, &handle_); }
  STDFU_HANDLE* Handle() { return &handle_; }

 private:
  STDFU_HANDLE handle_ = nullptr;
};

std::uint32_t ReadTarget(OpenDevice& device, std::uint32_t interfaceNumber, std::uint32_t alternate,
                         DfuMappingTarget& target) {
  std::uint8_t descriptor[kInterfaceDescriptorSize] = {};
  std::uint32_t result = STDFU_GetInterfaceDescriptor(device.Handle(), kConfiguration, interfaceNumber, alternate,
                                                      descriptor, sizeof descriptor);
  if (result != STDFU_NOERROR) return result;
  if (descriptor[0] != kInterfaceDescriptorSize || descriptor[1] != kInterfaceDescriptorType ||
      descriptor[2] != interfaceNumber || descriptor[3] != alternate) {
    return DFUSE_LAYOUT_INVALID;
  }
  char text[kStringSize] = {};
  result = STDFU_GetStringDescriptor(device.Handle(), descriptor[8], text, sizeof text);
  if (result != STDFU_NOERROR) return result;
  text[kStringSize - 1] = '\0';
  target.alternate = descriptor[3];
  return ParseMemoryLayout(std::string_view(text, std::strlen(text)), target.layout) ? DFUSE_NOERROR
                                                                                      : DFUSE_LAYOUT_INVALID;
}

}  // namespace

std::uint32_t DeviceMapping_Create(const char* devicePath, DeviceMapping* mapping, std::uint32_t* targetCount) {
  if (devicePath == nullptr || mapping == nullptr || targetCount == nullptr) return DFUSE_BAD_PARAMETER;
  *mapping = nullptr;
  *targetCount = 0;
  try {
    OpenDevice device;
    std::uint32_t result = device.Open(devicePath);
    if (result != STDFU_NOERROR) return result;
    std::uint32_t interfaceNumber = 0;
    std::uint32_t alternateCount = 0;
    std::uint8_t functional[9] = {};
    result = STDFU_GetDFUDescriptor(device.Handle(), &interfaceNumber, &alternateCount, functional);
    if (result != STDFU_NOERROR) return result;
    // An alternate setting number is 8 bits wide.
    if (alternateCount == 0 || alternateCount > 256) return DFUSE_LAYOUT_INVALID;
    auto made = std::make_unique<DfuMappingObject>();
    made->targets.resize(alternateCount);
    for (std::uint32_t alternate = 0; alternate < alternateCount; ++alternate) {
      result = ReadTarget(device, interfaceNumber, alternate, made->targets[alternate]);
      if (result != DFUSE_NOERROR) return result;
    }
    *targetCount = alternateCount;
    *mapping = made.release();
    return DFUSE_NOERROR;
  } catch (const std::bad_alloc&) {
    return DFUSE_MEMORY;
  }
}

std::uint32_t DeviceMapping_Release(DeviceMapping* mapping) {
  if (mapping == nullptr || *mapping == nullptr) return DFUSE_BAD_PARAMETER;
  delete *mapping;
  *mapping = nullptr;
  return DFUSE_NOERROR;
}

std::uint32_t DeviceMapping_GetTargetCount(DeviceMapping mapping) {
  return mapping == nullptr ? 0 : static_cast<std::uint32_t>(mapping->targets.size());
}

std::uint32_t DeviceMapping_GetTarget(DeviceMapping mapping, std::uint32_t index, DfuTargetEntry* target) {
  if (target == nullptr) return DFUSE_BAD_PARAMETER;
  *target = nullptr;
  if (mapping == nullptr || index >= mapping->targets.size()) return DFUSE_BAD_PARAMETER;
  *target = &mapping->targets[index];
  return DFUSE_NOERROR;
}

std::uint32_t DfuTarget_GetName(DfuTargetEntry target, char* name, std::uint32_t size) {
  if (target == nullptr || name == nullptr || size == 0) return DFUSE_BAD_PARAMETER;
  const std::string& text = target->layout.name;
  const std::size_t length = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(name, text.data(), length);
  name[length] = '\0';
  return DFUSE_NOERROR;
}
