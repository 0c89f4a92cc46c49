#pragma once
// The decisions of DFU device discovery, apart from SetupAPI and STDFU: which listed devices
// are the boot loader, whether our driver holds a device, which DFU versions are accepted,
// what the kept descriptors say, the boxes of the failure table and the box that lists
// several devices.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The number of interfaces the device table holds.
constexpr int kDfuTableSize = 128;

constexpr char DFU_TEXT_NO_DEVICE[] = "DFU-устройство не подключено!";
constexpr char DFU_TEXT_OPEN_FAILED[] = "Unable to get descriptors... Bad Firmware";
constexpr char DFU_TEXT_DEVICE_DESCRIPTOR_FAILED[] = "Unable to get DFU descriptor... Bad Firmware";
constexpr char DFU_TEXT_BAD_VERSION[] = "Bad DFU protocol version. Should be 1.1A";
constexpr char DFU_TEXT_NO_MAPPING[] = "Unable to find or decode device mapping... Bad Firmware";
constexpr char DFU_TEXT_UNNAMED[] = "(Unnamed DFU device)";

constexpr std::size_t kUsbDeviceDescriptorSize = 18;
constexpr std::size_t kDfuFunctionalDescriptorSize = 9;

struct DfuDeviceIds {
  std::uint16_t idVendor;
  std::uint16_t idProduct;
  std::uint16_t bcdDevice;
};

// idVendor, idProduct and bcdDevice of an 18-byte USB device descriptor.
DfuDeviceIds DeviceIdsOf(const std::uint8_t (&descriptor)[kUsbDeviceDescriptorSize]);

// bcdDFUVersion of a 9-byte DFU functional descriptor.
std::uint16_t DfuVersionOf(const std::uint8_t (&descriptor)[kDfuFunctionalDescriptorSize]);

enum class DfuVersionVerdict {
  Accepted,  // 0x011A to 0x011F: DFU 1.1 with the DfuSe extensions
  Silent,    // 0: refused without a box
  Refused,   // anything else: refused with DFU_TEXT_BAD_VERSION
};
DfuVersionVerdict JudgeDfuVersion(std::uint16_t bcdDfuVersion);

// The vendor and product that a USB hardware ID names.
struct UsbVidPid {
  std::uint16_t idVendor;
  std::uint16_t idProduct;
};

namespace dfu_rules_detail {
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// Whether `text` at `at` starts with the upper-case `word`, in any letter case.
constexpr bool HasWordAt(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() < at + word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (Upper(text[at + i]) != word[i]) return false;
  return true;
}
// Four hex digits at `at`, or -1.
constexpr long FourHexDigitsAt(std::string_view text, std::size_t at) {
  if (text.size() < at + 4) return -1;
  long value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = HexDigit(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}
}  // namespace dfu_rules_detail

// The ids of a hardware ID of the form USB\VID_xxxx&PID_yyyy (four hex digits each, letters
// in any case, as Windows compares hardware IDs); nothing for any other text. The build
// gives the boot loader's hardware ID in this form, the one the driver package binds.
constexpr std::optional<UsbVidPid> ParseUsbHardwareId(std::string_view id) {
  using namespace dfu_rules_detail;
  constexpr std::string_view kVendor = "USB\\VID_";
  constexpr std::string_view kProduct = "&PID_";
  constexpr std::size_t kLength = kVendor.size() + 4 + kProduct.size() + 4;
  if (id.size() != kLength || !HasWordAt(id, 0, kVendor) || !HasWordAt(id, kVendor.size() + 4, kProduct)) {
    return std::nullopt;
  }
  const long vendor = FourHexDigitsAt(id, kVendor.size());
  const long product = FourHexDigitsAt(id, kLength - 4);
  if (vendor < 0 || product < 0) return std::nullopt;
  return UsbVidPid{static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)};
}

// The ids of a USB device as SetupAPI lists it, known without opening the device: from its
// hardware IDs (`hardwareIds`: texts each ended by a NUL, such as USB\VID_xxxx&PID_yyyy&REV_zzzz
// then USB\VID_xxxx&PID_yyyy), or, when none of them names the ids, from its device instance ID
// (USB\VID_xxxx&PID_yyyy\<serial>, or ...&MI_nn\... for an interface of a composite device).
// Nothing when neither does.
std::optional<UsbVidPid> ListedUsbIds(std::string_view hardwareIds, std::string_view instanceId);

// Whether a listed DFU interface is another device than the boot loader. The ids SetupAPI
// lists (`listed`) decide when there are any: the device need not be opened, so a board that
// another program's driver drives or another program holds open, which WinUSB cannot open,
// is told apart all the same. Otherwise its device descriptor decides (`read`: nothing when
// the device did not open or answer). A device passed over is never counted nor opened
// again, so it cannot be erased or written. A device that cannot be identified stays
// listed: it may be the boot loader in trouble, and the failure boxes of the device in use
// tell the user so.
bool IsForeignDevice(const std::optional<UsbVidPid>& listed, const std::optional<DfuDeviceIds>& read,
                     UsbVidPid bootLoader);

// Which driver SetupAPI names as the function driver of a listed device (its service,
// SPDRP_SERVICE; nullptr when it could not be read). The driver package binds the boot
// loader to WinUSB, through which STDFU.dll reaches it; an earlier loader's own driver may
// still hold it, publishing the same interface class, and WinUSB cannot open it then.
enum class DfuDriverVerdict {
  Unknown,  // nothing read: nothing is said of the driver, discovery goes on as it always did
  Ours,     // "WinUSB", in any letter case, as Windows compares service names
  Other,    // any other service: the device cannot be opened until it is switched to ours
};
DfuDriverVerdict JudgeDeviceDriver(const char* service);

// The box shown instead of DFU_TEXT_OPEN_FAILED when the device in use did not open and
// another driver holds it: how to switch it, in Device Manager, to the driver that the
// program's driver package installs (its model name in the list of drivers is "ORSEL DFU
// boot loader"). `description` is how Device Manager lists the device now.
std::string OtherDriverText(const char* description);

// Whether two device interface paths name the same interface: Windows compares them without
// regard to ASCII letter case. An empty path names none.
bool SameInterfacePath(std::string_view a, std::string_view b);

// The box shown when more than one DFU interface is present: the number found, then one
// line per stored entry (numbered from 1) with its description and `targetCount`, the
// number of targets of the device in use. `count` may exceed `stored` when more interfaces
// are present than the table holds: the header gives the number found, the lines the
// entries kept. Empty when count is 1 or less.
std::string DeviceListText(int count, const char* const* descriptions, int stored, std::uint32_t targetCount);
