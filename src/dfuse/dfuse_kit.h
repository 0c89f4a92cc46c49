#pragma once
// The DfuSe kit: DfuSe files and their images, the memory map of a device in DFU mode, and
// the erase, write and leave-DFU operations, each run on a worker thread of its own and
// observed through copies of its record. Every entry point returns a code of
// dfuse/dfuse_codes.h, 0x12340000 on success. Handles are opaque; "none" is a null handle.
#include <cstdint>

#include "dfuse/dfu_operation_record.h"
#include "dfuse/dfuse_codes.h"

struct DfuFileObject;
struct DfuMappingObject;
struct DfuMappingTarget;
struct DfuOperationObject;

using DfuFileHandle = DfuFileObject*;
using DeviceMapping = DfuMappingObject*;
using DfuTargetEntry = const DfuMappingTarget*;  // one target of a DeviceMapping
using DfuOperationHandle = DfuOperationObject*;

// --- Files ---------------------------------------------------------------------------
// The largest .dfu file the kit reads. A file holds the image of a device's flash once,
// plus a few hundred bytes of prefixes per target, and the flash of these instruments is far
// smaller than 16 MiB: the bound leaves room for larger instruments to come, while a file
// that could never fit is refused at once. Read whole on the window's thread, a file of
// gigabytes would freeze the program and then exhaust the memory of its 32-bit process.
constexpr std::uint32_t DFUSE_LARGEST_FILE = 16u * 1024u * 1024u;

// Reads and checks the whole file, named by its UTF-8 path (so any folder can be named, on
// Windows too): prefix, every target prefix and element, suffix, DFU version and CRC; a file
// of more than DFUSE_LARGEST_FILE bytes is refused (DFUSE_FILE_TOO_LARGE) before it is read.
// On success *file is the open file and *imageCount its number of images.
std::uint32_t DfuFile_Open(const char* path, DfuFileHandle* file, std::uint8_t* imageCount);
// A new image, independent of the file, holding the file's image number `index` (from 0).
std::uint32_t DfuFile_ReadImage(DfuFileHandle file, std::int32_t index, DfuImageHandle* image);
std::uint32_t DfuFile_Close(DfuFileHandle file);

// --- Images --------------------------------------------------------------------------
// The alternate setting that the image's target prefix names.
std::uint32_t DfuImage_GetTarget(DfuImageHandle image, std::uint8_t* alternate);
std::uint32_t DfuImage_Duplicate(DfuImageHandle image, DfuImageHandle* copy);
// Frees the image and sets the caller's handle to none.
std::uint32_t DfuImage_Destroy(DfuImageHandle* image);
// *holdsData is 1 when an element of the image holds a byte other than 0xFF, else 0 (no
// element, only empty ones, or nothing but 0xFF), for the image as it stands (one prepared
// for ERASE holds no elements any more). Erased flash reads 0xFF: an image without such a
// byte erases no sector and changes no byte, so a pass made of it would do nothing.
std::uint32_t DfuImage_HoldsData(DfuImageHandle image, std::int32_t* holdsData);
// Names the image (cut to 255 characters).
std::uint32_t DfuImage_SetName(DfuImageHandle image, const char* name);
// A new, empty image for that target, named after it.
std::uint32_t DfuImage_CreateForTarget(DfuTargetEntry target, DfuImageHandle* image);
// Rebuilds the image for an operation against the target's sectors:
//   ERASE    the erasable sectors that hold at least one byte other than 0xFF;
//   UPGRADE  the data cut along the writable sectors (with skipBlank, pieces that are all
//            0xFF are left out);
//   RETURN   the image stays as it is; the device is sent to its first data address, or to
//            the target's start when the image is empty;
//   DETACH, UPLOAD  the image stays as it is.
// For ERASE and UPGRADE every data byte must lie in a writable sector of the target and no
// two elements may overlap. A failure leaves the image unprepared; an operation launched
// with it ends with the failing code.
std::uint32_t DfuImage_Prepare(DfuImageHandle image, DfuTargetEntry target, std::int32_t operation,
                               std::int32_t skipBlank);

// --- The device's memory map ---------------------------------------------------------
// Opens the device, reads its DFU functional descriptor and, for every alternate setting,
// the interface descriptor and its string, parses the memory-layout strings and closes the
// device. On success *mapping is a new map and *targetCount its number of targets.
std::uint32_t DeviceMapping_Create(const char* devicePath, DeviceMapping* mapping, std::uint32_t* targetCount);
// Frees the map and sets the caller's handle to none.
std::uint32_t DeviceMapping_Release(DeviceMapping* mapping);
// The number of targets, 0 for none.
std::uint32_t DeviceMapping_GetTargetCount(DeviceMapping mapping);
// The entry of target `index` (from 0); it lives as long as the map.
std::uint32_t DeviceMapping_GetTarget(DeviceMapping mapping, std::uint32_t index, DfuTargetEntry* target);
// The target's name as a zero-terminated text, cut to `size` - 1 characters.
std::uint32_t DfuTarget_GetName(DfuTargetEntry target, char* name, std::uint32_t size);

// --- Operations ----------------------------------------------------------------------
// Copies the record and starts a worker for its operation on the device at its path. The
// image named in the record is copied too, so the caller may free it at any time.
std::uint32_t DfuOperation_Launch(const DfuOperationRecord* record, DfuOperationHandle* operation);
// A consistent copy of the operation's record.
std::uint32_t DfuOperation_GetStatus(DfuOperationHandle operation, DfuOperationRecord* record);
// Tells the worker to stop, waits for it, copies out its final record, frees the operation
// and sets the caller's handle to none. The image named in the record is not freed.
std::uint32_t DfuOperation_Stop(DfuOperationHandle* operation, DfuOperationRecord* record);

// How the write pass that ended with this record (percent 100) checked what it wrote. A
// device may not let its memory be read; the write then stands unchecked, and the front end
// says so rather than taking it for a checked one.
constexpr std::uint8_t DFU_READ_BACK_NONE = 0;         // no write pass has ended with this record
constexpr std::uint8_t DFU_READ_BACK_COMPARED = 1;     // read back and found equal to the image
constexpr std::uint8_t DFU_READ_BACK_NOT_OFFERED = 2;  // not read back: no bitCanUpload
constexpr std::uint8_t DFU_READ_BACK_REFUSED = 3;      // not read back: the first UPLOAD was refused
// *outcome is one of the above; *status is the bStatus with which the device refused the
// first UPLOAD, 0 for the other outcomes. The kit keeps both in the record's kit-owned block.
std::uint32_t DfuOperation_GetReadBack(const DfuOperationRecord* record, std::uint8_t* outcome, std::uint8_t* status);
