/*
 * Serialises a FileSpec into DfuSe bytes, low byte first, and puts byte vectors into temporary
 * files. MakeDfuFile works from the inside out: a target's elements are written before its prefix,
 * and the targets before the file prefix, because both prefixes state the size of what follows.
 * The CRC comes last, over the bytes already appended, so overridden fields still get a matching
 * one unless crcXor is set.
 */
#include "dfuse_file_maker.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace dfuse_test {

namespace {

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutText(std::vector<std::uint8_t>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// Bit by bit, as the format describes it: reflected 0xEDB88320, start 0xFFFFFFFF, no final
// inversion.
std::uint32_t Crc(const std::vector<std::uint8_t>& bytes, std::size_t count) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
  }
  return crc;
}

}  // namespace

std::vector<std::uint8_t> MakeDfuFile(const FileSpec& spec) {
  std::vector<std::uint8_t> body;
  for (const TargetSpec& target : spec.targets) {
    std::vector<std::uint8_t> elements;
    for (const ElementSpec& element : target.elements) {
      Put32(elements, element.address);
      Put32(elements, static_cast<std::uint32_t>(element.data.size()));
      elements.insert(elements.end(), element.data.begin(), element.data.end());
    }
    PutText(body, target.signature);
    body.push_back(target.alternate);
    Put32(body, target.name ? 1u : 0u);
    std::string name = target.name.value_or("");
    // Pads or cuts the name to 255 bytes, which keeps the target prefix at 6 + 1 + 4 + 255 + 4 + 4
    // = 274.
    name.resize(255, '\0');
    PutText(body, name);
    Put32(body, target.sizeOverride.value_or(static_cast<std::uint32_t>(elements.size())));
    Put32(body, target.countOverride.value_or(static_cast<std::uint32_t>(target.elements.size())));
    body.insert(body.end(), elements.begin(), elements.end());
  }
  std::vector<std::uint8_t> file;
  PutText(file, spec.prefixSignature);
  file.push_back(spec.version);
  // 11 is the prefix itself: signature 5, version 1, image size 4, target count 1. The suffix is
  // not counted.
  Put32(file, spec.imageSizeOverride.value_or(static_cast<std::uint32_t>(11 + body.size())));
  file.push_back(spec.targetCountOverride.value_or(static_cast<std::uint8_t>(spec.targets.size())));
  file.insert(file.end(), body.begin(), body.end());
  Put16(file, spec.bcdDevice);
  Put16(file, spec.idProduct);
  Put16(file, spec.idVendor);
  Put16(file, spec.bcdDFU);
  PutText(file, spec.suffixSignature);
  file.push_back(spec.suffixLength);
  Put32(file, Crc(file, file.size()) ^ spec.crcXor);
  return file;
}

void FixCrc(std::vector<std::uint8_t>& file) {
  // The CRC leaves out its own four bytes. The file must hold at least four, or the subtraction
  // wraps around.
  const std::uint32_t crc = Crc(file, file.size() - 4);
  for (int i = 0; i < 4; ++i) file[file.size() - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  // i * 7 repeats modulo 256 after 256 bytes, so i >> 8 shifts each block by one: with seed 1,
  // byte 0 is 1 and byte 256 is 2.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

std::string WriteTempFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name);
  std::FILE* out = std::fopen(path.string().c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot write " + path.string());
  const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), out);
  // Closed before the length check, so that the throw leaves no stream open.
  std::fclose(out);
  if (written != bytes.size()) throw std::runtime_error("short write " + path.string());
  return path.string();
}

TempFile::~TempFile() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace dfuse_test
