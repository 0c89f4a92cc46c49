#include "stdfu/dfu_descriptors.h"

#include <algorithm>

namespace stdfu {
namespace {

constexpr std::uint8_t kClassApplicationSpecific = 0xFE;
constexpr std::uint8_t kSubclassDfu = 0x01;

// Calls visit(offset, length, type) for each well-formed descriptor of the configuration;
// stops at the first one whose length is too small or runs past the end.
template <typename Visit>
void ForEachDescriptor(const std::vector<std::uint8_t>& c, Visit visit) {
  std::size_t at = 0;
  while (at + 2 <= c.size()) {
    const std::size_t length = c[at];
    if (length < 2 || at + length > c.size()) return;
    if (!visit(at, length, c[at + 1])) return;
    at += length;
  }
}

}  // namespace

std::optional<DfuInterface> FindDfuInterface(const std::vector<std::uint8_t>& c) {
  std::optional<DfuInterface> found;
  bool functionalSeen = false;
  ForEachDescriptor(c, [&](std::size_t at, std::size_t length, std::uint8_t type) {
    if (type == kDescriptorInterface && length >= 9) {
      const bool dfu = c[at + 5] == kClassApplicationSpecific && c[at + 6] == kSubclassDfu;
      if (!found && dfu) {
        found = DfuInterface{};
        found->interfaceNumber = c[at + 2];
      }
      if (found && dfu && c[at + 2] == found->interfaceNumber) ++found->alternates;
    } else if (type == kDescriptorDfuFunctional && length >= 9 && found && !functionalSeen) {
      std::copy_n(c.begin() + static_cast<std::ptrdiff_t>(at), 9, found->functional.begin());
      functionalSeen = true;
    }
    return true;
  });
  if (!found || !functionalSeen) return std::nullopt;
  return found;
}

std::optional<std::array<std::uint8_t, 9>> FindInterfaceDescriptor(const std::vector<std::uint8_t>& c,
                                                                   std::uint8_t interfaceNumber,
                                                                   std::uint8_t alternate) {
  std::optional<std::array<std::uint8_t, 9>> result;
  ForEachDescriptor(c, [&](std::size_t at, std::size_t length, std::uint8_t type) {
    if (type == kDescriptorInterface && length >= 9 && c[at + 2] == interfaceNumber && c[at + 3] == alternate) {
      result.emplace();
      std::copy_n(c.begin() + static_cast<std::ptrdiff_t>(at), 9, result->begin());
      return false;
    }
    return true;
  });
  return result;
}

std::optional<std::string> StringDescriptorText(const std::vector<std::uint8_t>& d) {
  if (d.size() < 2 || d[1] != kDescriptorString) return std::nullopt;
  const std::size_t length = std::min<std::size_t>(d[0], d.size());
  if (length < 2) return std::nullopt;
  std::string text;
  for (std::size_t i = 2; i + 1 < length; i += 2) {
    const unsigned unit = static_cast<unsigned>(d[i]) | static_cast<unsigned>(d[i + 1]) << 8;
    text.push_back(unit <= 0xFF ? static_cast<char>(static_cast<unsigned char>(unit)) : '?');
  }
  return text;
}

}  // namespace stdfu
