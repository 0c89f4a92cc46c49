// DfuSe files: read whole, checked, and handed out image by image.
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "dfuse/dfuse_file_format.h"
#include "dfuse/dfuse_kit.h"
#include "dfuse/image_prepare.h"

struct DfuFileObject {
  DfuFileContents contents;
};

namespace {

// The largest file the format can describe: a 32-bit image size and the suffix.
constexpr std::uint64_t kLargestFile = 0xFFFFFFFFull + 16u;

std::uint32_t ReadWholeFile(const char* path, std::vector<std::uint8_t>& bytes) {
  std::FILE* stream = std::fopen(path, "rb");
  if (stream == nullptr) return DFUSE_FILE_OPEN;
  std::uint32_t result = DFUSE_NOERROR;
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, stream);
    if (static_cast<std::uint64_t>(bytes.size()) + got > kLargestFile) {
      result = DFUSE_FILE_INVALID;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < sizeof chunk) {
      if (std::ferror(stream)) result = DFUSE_FILE_READ;
      break;
    }
  }
  std::fclose(stream);
  return result;
}

}  // namespace

std::uint32_t DfuFile_Open(const char* path, DfuFileHandle* file, std::uint8_t* imageCount) {
  if (path == nullptr || file == nullptr || imageCount == nullptr) return DFUSE_BAD_PARAMETER;
  *file = nullptr;
  *imageCount = 0;
  try {
    std::vector<std::uint8_t> bytes;
    const std::uint32_t read = ReadWholeFile(path, bytes);
    if (read != DFUSE_NOERROR) return read;
    auto opened = std::make_unique<DfuFileObject>();
    const std::uint32_t parsed = ParseDfuFile(bytes.data(), bytes.size(), opened->contents);
    if (parsed != DFUSE_NOERROR) return parsed;
    *imageCount = static_cast<std::uint8_t>(opened->contents.images.size());
    *file = opened.release();
    return DFUSE_NOERROR;
  } catch (const std::bad_alloc&) {
    return DFUSE_MEMORY;
  } catch (const std::length_error&) {
    return DFUSE_MEMORY;  // more than a vector may hold in this process
  }
}

std::uint32_t DfuFile_ReadImage(DfuFileHandle file, std::int32_t index, DfuImageHandle* image) {
  if (image == nullptr) return DFUSE_BAD_PARAMETER;
  *image = nullptr;
  if (file == nullptr || index < 0 || static_cast<std::size_t>(index) >= file->contents.images.size()) {
    return DFUSE_BAD_PARAMETER;
  }
  try {
    auto made = new DfuImageObject;
    made->data = file->contents.images[static_cast<std::size_t>(index)];
    *image = made;
    return DFUSE_NOERROR;
  } catch (const std::bad_alloc&) {
    return DFUSE_MEMORY;
  }
}

std::uint32_t DfuFile_Close(DfuFileHandle file) {
  if (file == nullptr) return DFUSE_BAD_PARAMETER;
  delete file;
  return DFUSE_NOERROR;
}
