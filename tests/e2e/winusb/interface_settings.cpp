#include "interface_settings.h"

#include <algorithm>

namespace fake_winusb {
namespace {
constexpr std::uint8_t kInterfaceType = 4;
}  // namespace

std::optional<InterfaceSettings> FirstInterfaceSettings(const std::vector<std::uint8_t>& configuration) {
  std::optional<InterfaceSettings> found;
  std::size_t at = 0;
  while (at + 2 <= configuration.size()) {
    const std::size_t length = configuration[at];
    if (length < 2 || at + length > configuration.size()) return std::nullopt;
    if (configuration[at + 1] == kInterfaceType && length >= 9) {
      const std::uint8_t number = configuration[at + 2];
      if (!found) {
        found = InterfaceSettings{};
        found->number = number;
      }
      if (number == found->number) {
        InterfaceDescriptor d{};
        std::copy_n(configuration.begin() + static_cast<std::ptrdiff_t>(at), d.size(), d.begin());
        found->alternates.push_back(d);
      }
    }
    at += length;
  }
  return found;
}

}  // namespace fake_winusb
