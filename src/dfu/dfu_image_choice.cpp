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
