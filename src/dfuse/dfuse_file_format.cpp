#include "dfuse/dfuse_file_format.h"

#include <cstring>
#include <new>

#include "dfuse/dfuse_codes.h"
#include "dfuse/dfuse_crc.h"

namespace {

constexpr std::size_t kPrefixSize = 11;
constexpr std::size_t kTargetPrefixSize = 274;
constexpr std::size_t kElementHeaderSize = 8;
constexpr std::size_t kSuffixSize = 16;
constexpr std::size_t kTargetNameSize = 255;
constexpr std::uint16_t kBcdDfu = 0x011A;

// A bounded little-endian reader: every read is checked against the end it was given.
class Reader {
 public:
  Reader(const std::uint8_t* bytes, std::size_t end) : bytes_(bytes), end_(end) {}

  std::size_t Position() const { return pos_; }
  std::size_t Left() const { return end_ - pos_; }

  bool Bytes(std::size_t count, const std::uint8_t** out) {
    if (count > Left()) return false;
    *out = bytes_ + pos_;
    pos_ += count;
    return true;
  }
  bool U8(std::uint8_t* out) {
    const std::uint8_t* p = nullptr;
    if (!Bytes(1, &p)) return false;
    *out = p[0];
    return true;
  }
  bool U32(std::uint32_t* out) {
    const std::uint8_t* p = nullptr;
    if (!Bytes(4, &p)) return false;
    *out = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return true;
  }
  bool Expect(const char* text) {
    const std::size_t length = std::strlen(text);
    const std::uint8_t* p = nullptr;
    return Bytes(length, &p) && std::memcmp(p, text, length) == 0;
  }

 private:
  const std::uint8_t* bytes_;
  std::size_t end_;
  std::size_t pos_ = 0;
};

std::uint16_t U16At(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t U32At(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool CheckSuffix(const std::uint8_t* bytes, std::size_t size, DfuFileContents& contents) {
  const std::uint8_t* suffix = bytes + size - kSuffixSize;
  if (suffix[11] != kSuffixSize) return false;
  if (suffix[8] != 'U' || suffix[9] != 'F' || suffix[10] != 'D') return false;
  if (U16At(suffix + 6) != kBcdDfu) return false;
  if (U32At(suffix + 12) != DfuSeCrc(bytes, size - 4)) return false;
  contents.bcdDevice = U16At(suffix);
  contents.idProduct = U16At(suffix + 2);
  contents.idVendor = U16At(suffix + 4);
  return true;
}

bool ReadTarget(Reader& reader, DfuImageData& image) {
  std::uint32_t named = 0;
  std::uint32_t targetSize = 0;
  std::uint32_t elementCount = 0;
  const std::uint8_t* name = nullptr;
  if (!reader.Expect("Target") || !reader.U8(&image.alternate) || !reader.U32(&named) ||
      !reader.Bytes(kTargetNameSize, &name) || !reader.U32(&targetSize) || !reader.U32(&elementCount)) {
    return false;
  }
  image.named = named != 0;
  if (image.named) {
    const void* end = std::memchr(name, 0, kTargetNameSize);
    const std::size_t length =
        end ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - name) : kTargetNameSize;
    image.name.assign(reinterpret_cast<const char*>(name), length);
  }
  if (targetSize > reader.Left()) return false;
  if (elementCount > targetSize / kElementHeaderSize) return false;
  const std::size_t targetEnd = reader.Position() + targetSize;
  image.elements.reserve(elementCount);
  for (std::uint32_t i = 0; i < elementCount; ++i) {
    DfuElement element;
    std::uint32_t dataSize = 0;
    const std::uint8_t* data = nullptr;
    if (!reader.U32(&element.address) || !reader.U32(&dataSize)) return false;
    if (dataSize > targetEnd - reader.Position() || !reader.Bytes(dataSize, &data)) return false;
    // Data that would run past the top of the 32-bit address space has no place to go.
    if (dataSize != 0 && dataSize - 1 > 0xFFFFFFFFu - element.address) return false;
    element.data.assign(data, data + dataSize);
    image.elements.push_back(std::move(element));
  }
  return reader.Position() == targetEnd;
}

}  // namespace

std::uint32_t ParseDfuFile(const std::uint8_t* bytes, std::size_t size, DfuFileContents& contents) {
  contents = DfuFileContents{};
  if (bytes == nullptr || size < kPrefixSize + kSuffixSize) return DFUSE_FILE_INVALID;
  if (!CheckSuffix(bytes, size, contents)) return DFUSE_FILE_INVALID;

  const std::size_t imageEnd = size - kSuffixSize;
  Reader reader(bytes, imageEnd);
  std::uint8_t version = 0;
  std::uint32_t imageSize = 0;
  std::uint8_t targetCount = 0;
  if (!reader.Expect("DfuSe") || !reader.U8(&version) || version != 0x01 || !reader.U32(&imageSize) ||
      !reader.U8(&targetCount)) {
    return DFUSE_FILE_INVALID;
  }
  if (imageSize != imageEnd) return DFUSE_FILE_INVALID;
  if (targetCount > reader.Left() / kTargetPrefixSize) return DFUSE_FILE_INVALID;
  try {
    contents.images.resize(targetCount);
    for (DfuImageData& image : contents.images) {
      if (!ReadTarget(reader, image)) {
        contents = DfuFileContents{};
        return DFUSE_FILE_INVALID;
      }
    }
  } catch (const std::bad_alloc&) {
    contents = DfuFileContents{};
    return DFUSE_MEMORY;
  }
  if (reader.Left() != 0) {
    contents = DfuFileContents{};
    return DFUSE_FILE_INVALID;
  }
  return DFUSE_NOERROR;
}
