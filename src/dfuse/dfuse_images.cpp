// Images: copies, names, empty images for a target, and their preparation.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "dfuse/dfuse_kit.h"
#include "dfuse/image_prepare.h"

namespace {

constexpr std::size_t kLongestName = 255;

std::size_t BoundedLength(const char* text, std::size_t limit) {
  const void* end = std::memchr(text, 0, limit);
  return end ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : limit;
}

}  // namespace

std::uint32_t DfuImage_GetTarget(DfuImageHandle image, std::uint8_t* alternate) {
  if (image == nullptr || alternate == nullptr) return DFUSE_BAD_PARAMETER;
  *alternate = image->data.alternate;
  return DFUSE_NOERROR;
}

std::uint32_t DfuImage_Duplicate(DfuImageHandle image, DfuImageHandle* copy) {
  if (copy == nullptr) return DFUSE_BAD_PARAMETER;
  *copy = nullptr;
  if (image == nullptr) return DFUSE_BAD_PARAMETER;
  try {
    *copy = new DfuImageObject(*image);
    return DFUSE_NOERROR;
  } catch (const std::bad_alloc&) {
    return DFUSE_MEMORY;
  }
}

std::uint32_t DfuImage_Destroy(DfuImageHandle* image) {
  if (image == nullptr || *image == nullptr) return DFUSE_BAD_PARAMETER;
  delete *image;
  *image = nullptr;
  return DFUSE_NOERROR;
}

std::uint32_t DfuImage_HoldsData(DfuImageHandle image, std::int32_t* holdsData) {
  if (image == nullptr || holdsData == nullptr) return DFUSE_BAD_PARAMETER;
  const auto notBlank = [](std::uint8_t byte) { return byte != 0xFF; };
  *holdsData = std::any_of(image->data.elements.begin(), image->data.elements.end(),
                           [&](const DfuElement& e) { return std::any_of(e.data.begin(), e.data.end(), notBlank); })
                   ? 1
                   : 0;
  return DFUSE_NOERROR;
}

std::uint32_t DfuImage_SetName(DfuImageHandle image, const char* name) {
  if (image == nullptr || name == nullptr) return DFUSE_BAD_PARAMETER;
  try {
    image->data.name.assign(name, BoundedLength(name, kLongestName));
    image->data.named = true;
    return DFUSE_NOERROR;
  } catch (const std::bad_alloc&) {
    return DFUSE_MEMORY;
  }
}

std::uint32_t DfuImage_CreateForTarget(DfuTargetEntry target, DfuImageHandle* image) {
  if (image == nullptr) return DFUSE_BAD_PARAMETER;
  *image = nullptr;
  if (target == nullptr) return DFUSE_BAD_PARAMETER;
  try {
    auto made = std::make_unique<DfuImageObject>();
    made->data.alternate = target->alternate;
    made->data.named = true;
    made->data.name = target->layout.name.substr(0, kLongestName);
    *image = made.release();
    return DFUSE_NOERROR;
  } catch (const std::bad_alloc&) {
    return DFUSE_MEMORY;
  }
}

std::uint32_t DfuImage_Prepare(DfuImageHandle image, DfuTargetEntry target, std::int32_t operation,
                               std::int32_t skipBlank) {
  if (image == nullptr || target == nullptr) return DFUSE_BAD_PARAMETER;
  try {
    return PrepareImage(*image, *target, operation, skipBlank != 0);
  } catch (const std::bad_alloc&) {
    image->preparedFor = -1;
    image->prepareResult = DFUSE_MEMORY;
    return DFUSE_MEMORY;
  }
}
