#pragma once
// Which image of an open DfuSe file the control-unit update writes: the first one for
// alternate setting 0. Portable: it uses the DfuSe kit's file and image calls only.
#include <cstdint>

#include "dfuse/dfuse_kit.h"

// Reads the file's images in order and returns the first one whose target prefix names
// alternate setting 0, or none. Images read on the way that belong to other settings are
// destroyed; images that cannot be read are passed over. The file stays open.
DfuImageHandle TakeImageForAlternateZero(DfuFileHandle file, std::uint8_t imageCount);

// The image the update writes: the one TakeImageForAlternateZero finds, or none when it
// holds nothing to write (no bytes, or nothing but 0xFF). Such an image would erase nothing
// and write nothing, and the pass would still end at 100 % as if the firmware were written:
// the file has no data for the device's target, as a file without an image for it.
DfuImageHandle TakeImageToWrite(DfuFileHandle file, std::uint8_t imageCount);

// The write image: a copy of `found` prepared for UPGRADE against `target`. The erase pass
// may start only when this succeeded: a device erased and then not written is left without
// its firmware. On failure *writeImage is none and the result is the kit's failing code.
std::uint32_t MakeWriteImage(DfuImageHandle found, DfuTargetEntry target, DfuImageHandle* writeImage);
