#pragma once
// Makes DfuSe files for the tests, from the format description alone: a prefix, per target
// a 274-byte target prefix and its elements, and the 16-byte suffix with its CRC. Every
// field can be set to a wrong value to make a malformed file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dfuse_test {

struct ElementSpec {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;
};

struct TargetSpec {
  std::uint8_t alternate = 0;
  std::optional<std::string> name;  // none: the "named" field is 0
  std::vector<ElementSpec> elements;
  std::optional<std::uint32_t> sizeOverride;   // the target-size field
  std::optional<std::uint32_t> countOverride;  // the number-of-elements field
  std::string signature = "Target";
};

struct FileSpec {
  std::vector<TargetSpec> targets;
  std::uint16_t bcdDevice = 0x0314;
  std::uint16_t idProduct = 0x7C31;
  std::uint16_t idVendor = 0x1D5A;
  std::uint16_t bcdDFU = 0x011A;
  std::string prefixSignature = "DfuSe";
  std::uint8_t version = 0x01;
  std::optional<std::uint32_t> imageSizeOverride;
  std::optional<std::uint8_t> targetCountOverride;
  std::string suffixSignature = "UFD";
  std::uint8_t suffixLength = 16;
  std::uint32_t crcXor = 0;  // flips bits of the stored CRC
};

std::vector<std::uint8_t> MakeDfuFile(const FileSpec& spec);

// The file's CRC field recomputed after the bytes were changed by hand.
void FixCrc(std::vector<std::uint8_t>& file);

// Bytes counting up from `seed`, so that misplaced data shows.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed);

// Writes bytes to a fresh file in the temporary directory and returns its path.
std::string WriteTempFile(const std::string& name, const std::vector<std::uint8_t>& bytes);

// A file in the temporary directory for the life of the object.
class TempFile {
 public:
  TempFile(const std::string& name, const std::vector<std::uint8_t>& bytes) : path_(WriteTempFile(name, bytes)) {}
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const char* Path() const { return path_.c_str(); }

 private:
  std::string path_;
};

}  // namespace dfuse_test
