/*
 * Picks the image for alternate setting 0 out of an open file and makes the prepared copy that is
 * written. A returned handle passes to the caller, while images rejected on the way are destroyed
 * here.
 */
#include "dfu/dfu_image_choice.h"

DfuImageHandle TakeImageForAlternateZero(DfuFileHandle file, std::uint8_t imageCount) {
  for (std::int32_t index = 0; index < imageCount; ++index) {
    DfuImageHandle image = nullptr;
    if (DfuFile_ReadImage(file, index, &image) != DFUSE_NOERROR) continue;
    std::uint8_t alternate = 0xFF;
    if (DfuImage_GetTarget(image, &alternate) == DFUSE_NOERROR && alternate == 0) return image;
    DfuImage_Destroy(&image);
  }
  return nullptr;
}

DfuImageHandle TakeImageToWrite(DfuFileHandle file, std::uint8_t imageCount) {
  DfuImageHandle image = TakeImageForAlternateZero(file, imageCount);
  std::int32_t holdsData = 0;
  // A failed query counts as an empty image, so contents that cannot be judged are never offered
  // for writing.
  if (image != nullptr && (DfuImage_HoldsData(image, &holdsData) != DFUSE_NOERROR || holdsData == 0)) {
    DfuImage_Destroy(&image);
  }
  return image;
}

std::uint32_t MakeWriteImage(DfuImageHandle found, DfuTargetEntry target, DfuImageHandle* writeImage) {
  *writeImage = nullptr;
  DfuImageHandle copy = nullptr;
  const std::uint32_t duplicated = DfuImage_Duplicate(found, &copy);
  if (duplicated != DFUSE_NOERROR) return duplicated;
  const std::uint32_t prepared = DfuImage_Prepare(copy, target, DFU_OP_UPGRADE, 0);
  // Only the copy is destroyed on failure; `found` stays with the caller on every path.
  if (prepared != DFUSE_NOERROR) {
    DfuImage_Destroy(&copy);
    return prepared;
  }
  *writeImage = copy;
  return DFUSE_NOERROR;
}
