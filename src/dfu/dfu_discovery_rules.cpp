#include "dfu/dfu_discovery_rules.h"

#include <cstdio>

namespace {

std::uint16_t Word(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Offsets of the fields in their descriptors (USB 2.0 chapter 9, DFU 1.1 functional
// descriptor); both are little-endian.
constexpr std::size_t kIdVendorOffset = 8;
constexpr std::size_t kIdProductOffset = 10;
constexpr std::size_t kBcdDeviceOffset = 12;
constexpr std::size_t kBcdDfuVersionOffset = 7;

constexpr std::uint16_t kFirstDfuSeVersion = 0x011A;
constexpr std::uint16_t kDfuSeVersionSpan = 5;  // 0x011A to 0x011F

// The service that the driver package installs for the boot loader (winusb.inf's).
constexpr std::string_view kWinUsbService = "WinUSB";

// Equal but for the letter case of ASCII letters, as Windows compares device paths and
// service names.
bool SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

DfuDeviceIds DeviceIdsOf(const std::uint8_t (&descriptor)[kUsbDeviceDescriptorSize]) {
  return DfuDeviceIds{Word(descriptor + kIdVendorOffset), Word(descriptor + kIdProductOffset),
                      Word(descriptor + kBcdDeviceOffset)};
}

std::uint16_t DfuVersionOf(const std::uint8_t (&descriptor)[kDfuFunctionalDescriptorSize]) {
  return Word(descriptor + kBcdDfuVersionOffset);
}

DfuVersionVerdict JudgeDfuVersion(std::uint16_t bcdDfuVersion) {
  // The difference is taken in 16 bits, so versions below 0x011A wrap far above the span.
  if (static_cast<std::uint16_t>(bcdDfuVersion - kFirstDfuSeVersion) <= kDfuSeVersionSpan) {
    return DfuVersionVerdict::Accepted;
  }
  return bcdDfuVersion == 0 ? DfuVersionVerdict::Silent : DfuVersionVerdict::Refused;
}

bool SameInterfacePath(std::string_view a, std::string_view b) { return !a.empty() && SameAsciiText(a, b); }

DfuDriverVerdict JudgeDeviceDriver(const char* service) {
  if (service == nullptr || *service == '\0') return DfuDriverVerdict::Unknown;
  return SameAsciiText(service, kWinUsbService) ? DfuDriverVerdict::Ours : DfuDriverVerdict::Other;
}

std::string OtherDriverText(const char* description) {
  std::string text =
      "Загрузчик прибора работает с драйвером другой программы!\n\n"
      "Переключите его на драйвер FirmwareLoader: откройте Диспетчер устройств, щёлкните правой "
      "кнопкой мыши устройство \"";
  text += description;
  text +=
      "\", выберите \"Обновить драйвер\", \"Найти драйверы на этом компьютере\", \"Выбрать драйвер "
      "из списка доступных драйверов на компьютере\" и \"ORSEL DFU boot loader\".\n\n"
      "Затем снова нажмите кнопку \"Обновить прошивку прибора\".";
  return text;
}

namespace {

// The ids of one hardware or instance ID: USB\VID_xxxx&PID_yyyy, then its end or what Windows
// puts after it ("&REV_...", "&MI_...", "\<serial>").
std::optional<UsbVidPid> IdsAtStartOf(std::string_view id) {
  constexpr std::size_t kLength = std::string_view("USB\\VID_xxxx&PID_yyyy").size();
  if (id.size() > kLength && id[kLength] != '&' && id[kLength] != '\\') return std::nullopt;
  return ParseUsbHardwareId(id.substr(0, kLength));
}

}  // namespace

std::optional<UsbVidPid> ListedUsbIds(std::string_view hardwareIds, std::string_view instanceId) {
  while (!hardwareIds.empty()) {
    const std::size_t end = hardwareIds.find('\0');
    if (end == 0) break;  // the empty text that ends the list
    if (const std::optional<UsbVidPid> ids = IdsAtStartOf(hardwareIds.substr(0, end))) return ids;
    if (end == std::string_view::npos) break;
    hardwareIds.remove_prefix(end + 1);
  }
  return IdsAtStartOf(instanceId);
}

bool IsForeignDevice(const std::optional<UsbVidPid>& listed, const std::optional<DfuDeviceIds>& read,
                     UsbVidPid bootLoader) {
  if (listed) return listed->idVendor != bootLoader.idVendor || listed->idProduct != bootLoader.idProduct;
  return read && (read->idVendor != bootLoader.idVendor || read->idProduct != bootLoader.idProduct);
}

std::string DeviceListText(int count, const char* const* descriptions, int stored, std::uint32_t targetCount) {
  if (count <= 1) return "";
  char line[400];
  std::snprintf(line, sizeof line, "%d Device(s) found : \n", count);
  std::string text = line;
  for (int i = 0; i < stored && i < count; ++i) {
    std::snprintf(line, sizeof line, "Device [%d]: %s, having [%d] alternate targets \n", i + 1, descriptions[i],
                  static_cast<int>(targetCount));
    text += line;
  }
  return text;
}
