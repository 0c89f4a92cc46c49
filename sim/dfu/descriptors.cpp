/*
 * Builds the USB descriptors that announce the device to a host and looks them up by type and
 * index. BuildDescriptors encodes the configuration into byte vectors in one pass, and Get returns
 * copies of them. Lengths and string indexes are written by hand, so the order in which bytes and
 * strings are appended must match them.
 */
#include "descriptors.h"

#include <algorithm>

namespace dfu_sim {
namespace {

// Strings 0 to 3 are the language list, manufacturer, product and serial number. The layout of
// alternate setting 1 is therefore string 5.
constexpr std::uint8_t kFirstLayoutString = 4;

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A string descriptor: the text's bytes as UTF-16LE code units (the texts are ASCII).
std::vector<std::uint8_t> StringDescriptor(const std::string& text) {
  std::vector<std::uint8_t> out;
  // The length field is a single byte: 126 units give 2 + 252 = 254, the largest even size that
  // fits. Longer text is cut.
  const std::size_t units = std::min<std::size_t>(text.size(), 126);
  out.push_back(static_cast<std::uint8_t>(2 + 2 * units));
  out.push_back(kStringDescriptor);
  // The cast to an unsigned byte keeps a negative char from being widened into a unit with its
  // high byte set.
  for (std::size_t i = 0; i < units; ++i) Put16(out, static_cast<std::uint8_t>(text[i]));
  return out;
}

}  // namespace

// An empty result means there is no such descriptor, which the boot loader answers with a stall.
std::optional<std::vector<std::uint8_t>> Descriptors::Get(std::uint8_t type, std::uint8_t index) const {
  switch (type) {
    case kDeviceDescriptor:
      if (index == 0) return device;
      return std::nullopt;
    case kConfigurationDescriptor:
      if (index == 0) return configuration;
      return std::nullopt;
    case kStringDescriptor:
      if (index < strings.size()) return strings[index];
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

Descriptors BuildDescriptors(const Config& config) {
  Descriptors d;
  d.device = {18, kDeviceDescriptor};
  Put16(d.device, 0x0200);  // bcdUSB
  d.device.insert(d.device.end(), {0, 0, 0, 64});  // class, subclass, protocol, bMaxPacketSize0
  Put16(d.device, config.idVendor);
  Put16(d.device, config.idProduct);
  Put16(d.device, config.bcdDevice);
  d.device.insert(d.device.end(), {1, 2, 3, 1});  // iManufacturer, iProduct, iSerialNumber, configurations

  const auto alternates = static_cast<std::uint8_t>(config.layouts.size());
  // Covers the configuration header, one interface descriptor per layout and the functional
  // descriptor: two layouts give 9 + 18 + 9 = 36. Anything added to the block must be added here
  // too.
  const auto total = static_cast<std::uint16_t>(9 + 9 * alternates + 9);
  std::vector<std::uint8_t>& c = d.configuration;
  c = {9, kConfigurationDescriptor};
  Put16(c, total);
  c.insert(c.end(), {1, 1, 0, 0xC0, 50});  // one interface, value 1, no string, self powered, 100 mA
  for (std::uint8_t alt = 0; alt < alternates; ++alt) {
    // Interface class 0xFE (application specific), subclass 1 (DFU), protocol 2 (DFU mode).
    c.insert(c.end(), {9, kInterfaceDescriptor, config.interfaceNumber, alt, 0, 0xFE, 1, 2,
                       static_cast<std::uint8_t>(kFirstLayoutString + alt)});
  }
  c.insert(c.end(), {9, kFunctionalDescriptor, config.attributes});
  Put16(c, config.detachTimeoutMs);
  // Changes only what the host is told; DNLOAD and UPLOAD are still checked against transferSize.
  Put16(c, config.advertisedTransferSize.value_or(config.transferSize));
  Put16(c, config.bcdDFU);

  d.strings.push_back({4, kStringDescriptor, 0x09, 0x04});  // English (United States)
  d.strings.push_back(StringDescriptor(config.manufacturer));
  d.strings.push_back(StringDescriptor(config.product));
  d.strings.push_back(StringDescriptor(config.serialNumber));
  // Must stay after the four strings above, because the interface descriptors count from
  // kFirstLayoutString.
  for (const std::string& layout : config.layouts) d.strings.push_back(StringDescriptor(layout));
  return d;
}

}  // namespace dfu_sim
