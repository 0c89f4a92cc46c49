#include "dfu/dfu_discovery_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct VersionCase {
  std::uint16_t version;
  DfuVersionVerdict verdict;
};

TEST(DfuVersion, OnlyTheDfuSeSpanIsAccepted) {
  const VersionCase cases[] = {
      {0x011A, DfuVersionVerdict::Accepted}, {0x011B, DfuVersionVerdict::Accepted},
      {0x011F, DfuVersionVerdict::Accepted}, {0x0000, DfuVersionVerdict::Silent},
      {0x0110, DfuVersionVerdict::Refused},  {0x0119, DfuVersionVerdict::Refused},
      {0x0120, DfuVersionVerdict::Refused},  {0x0100, DfuVersionVerdict::Refused},
      {0xFFFF, DfuVersionVerdict::Refused},  {0x8000, DfuVersionVerdict::Refused},
  };
  for (const VersionCase& c : cases) EXPECT_EQ(JudgeDfuVersion(c.version), c.verdict) << std::hex << c.version;
}

TEST(DfuDescriptors, FieldsAreLittleEndian) {
  const std::uint8_t device[kUsbDeviceDescriptorSize] = {18,   1,    0x00, 0x02, 0, 0, 0, 64, 0x5A,
                                                         0x1D, 0x31, 0x7C, 0x14, 0x03, 1, 2, 3, 1};
  const DfuDeviceIds ids = DeviceIdsOf(device);
  EXPECT_EQ(ids.idVendor, 0x1D5A);
  EXPECT_EQ(ids.idProduct, 0x7C31);
  EXPECT_EQ(ids.bcdDevice, 0x0314);
  const std::uint8_t functional[kDfuFunctionalDescriptorSize] = {9, 0x21, 0x0B, 0xFF, 0x00, 0x00, 0x08, 0x1A, 0x01};
  EXPECT_EQ(DfuVersionOf(functional), 0x011A);
}

struct HardwareIdCase {
  const char* id;
  bool parses;
  std::uint16_t idVendor;
  std::uint16_t idProduct;
};

TEST(DfuHardwareId, OnlyUsbVendorAndProductWithFourHexDigitsEach) {
  const HardwareIdCase cases[] = {
      {"USB\\VID_1D5A&PID_7C31", true, 0x1D5A, 0x7C31},
      {"USB\\VID_1d5a&PID_7c31", true, 0x1D5A, 0x7C31},  // hex digits in any case
      {"usb\\vid_3a7f&pid_0d15", true, 0x3A7F, 0x0D15},  // Windows compares IDs in any case
      {"USB\\VID_0000&PID_FFFF", true, 0x0000, 0xFFFF},
      {"USB\\VID_FFFF&PID_0000", true, 0xFFFF, 0x0000},
      {"", false, 0, 0},
      {"USB\\VID_1D5A", false, 0, 0},
      {"USB\\VID_1D5A&PID_", false, 0, 0},
      {"USB\\VID_1D5A&PID_7C3", false, 0, 0},
      {"USB\\VID_1D5A&PID_7C311", false, 0, 0},
      {"USB\\VID_1D5&PID_7C31", false, 0, 0},
      {"USB\\VID_1D5AA&PID_7C31", false, 0, 0},
      {"USB\\VID_1D5G&PID_7C31", false, 0, 0},
      {"USB\\VID_1D5A&PID_7C3 ", false, 0, 0},
      {"USB\\VID_ 1D5&PID_7C31", false, 0, 0},
      {"USB\\VID_1D5A&PID_7C31&REV_0314", false, 0, 0},
      {"USB\\VID_1D5A&MI_00_7C31", false, 0, 0},
      {"USB\\PID_7C31&VID_1D5A", false, 0, 0},
      {"USB/VID_1D5A&PID_7C31", false, 0, 0},
      {"HID\\VID_1D5A&PID_7C31", false, 0, 0},
      {" USB\\VID_1D5A&PID_7C31", false, 0, 0},
      {"USB\\VID_1D5A PID_7C31", false, 0, 0},
  };
  // The program takes the build's ID at compile time, so the parse must stay a constant expression.
  static_assert(ParseUsbHardwareId("USB\\VID_1D5A&PID_7C31")->idProduct == 0x7C31, "parsed at compile time");
  for (const HardwareIdCase& c : cases) {
    const std::optional<UsbVidPid> ids = ParseUsbHardwareId(c.id);
    ASSERT_EQ(ids.has_value(), c.parses) << c.id;
    if (!ids) continue;
    EXPECT_EQ(ids->idVendor, c.idVendor) << c.id;
    EXPECT_EQ(ids->idProduct, c.idProduct) << c.id;
  }
}

struct ListingCase {
  const char* what;
  std::optional<UsbVidPid> listed;  // what SetupAPI lists
  std::optional<DfuDeviceIds> read;  // what opening the device gave
  bool foreign;
};

TEST(DfuListing, OnlyADeviceNamingOtherIdsIsPassedOver) {
  const UsbVidPid bootLoader{0x1D5A, 0x7C31};
  const UsbVidPid otherProduct{0x1D5A, 0x0D15};
  const ListingCase cases[] = {
      {"the boot loader", std::nullopt, DfuDeviceIds{0x1D5A, 0x7C31, 0x0314}, false},
      {"the boot loader, another revision", std::nullopt, DfuDeviceIds{0x1D5A, 0x7C31, 0x0200}, false},
      {"not identified", std::nullopt, std::nullopt, false},
      {"another product of the vendor", std::nullopt, DfuDeviceIds{0x1D5A, 0x0D15, 0x0314}, true},
      {"another vendor's same product number", std::nullopt, DfuDeviceIds{0x3A7F, 0x7C31, 0x0314}, true},
      {"vendor and product swapped", std::nullopt, DfuDeviceIds{0x7C31, 0x1D5A, 0x0314}, true},
      {"both other", std::nullopt, DfuDeviceIds{0x3A7F, 0x0D15, 0x0100}, true},
      // Listed by SetupAPI: no open needed, so one that does not open is judged all the same.
      {"listed as the boot loader, not opened", bootLoader, std::nullopt, false},
      {"listed as another board, not opened", otherProduct, std::nullopt, true},
      {"listed as another vendor's", UsbVidPid{0x3A7F, 0x7C31}, std::nullopt, true},
      {"the listing decides over a descriptor", otherProduct, DfuDeviceIds{0x1D5A, 0x7C31, 0x0314}, true},
  };
  for (const ListingCase& c : cases) EXPECT_EQ(IsForeignDevice(c.listed, c.read, bootLoader), c.foreign) << c.what;
}

struct ListedIdsCase {
  std::string_view hardwareIds;  // NUL-separated, as SetupAPI gives them
  const char* instanceId;
  std::optional<std::uint32_t> ids;  // vendor << 16 | product
};

TEST(DfuListing, IdsAreReadFromTheHardwareIdsOrTheInstanceId) {
  using namespace std::string_view_literals;
  const ListedIdsCase cases[] = {
      {"USB\\VID_1D5A&PID_7C31&REV_0314\0USB\\VID_1D5A&PID_7C31\0\0"sv, "", 0x1D5A7C31},
      {"usb\\vid_3a7f&pid_0d15&rev_0100\0usb\\vid_3a7f&pid_0d15\0\0"sv, "", 0x3A7F0D15},
      {"USB\\VID_1D5A&PID_7C31&MI_00\0\0"sv, "", 0x1D5A7C31},  // an interface of a composite device
      {"USB\\VID_1D5A&PID_0D15"sv, "", 0x1D5A0D15},                // no NUL at its end
      {"ACPI\\PNP0501\0USB\\VID_1D5A&PID_0D15\0\0"sv, "", 0x1D5A0D15},  // a later text names them
      {""sv, "USB\\VID_1D5A&PID_7C31\\cu-a", 0x1D5A7C31},             // none read: the instance ID
      {"\0\0"sv, "USB\\VID_3A7F&PID_7C31&MI_01\\6&1234&0&0001", 0x3A7F7C31},
      {"ACPI\\PNP0501\0\0"sv, "USB\\VID_1D5A&PID_0D15\\x", 0x1D5A0D15},
      {"USB\\VID_1D5A&PID_7C311\0\0"sv, "", std::nullopt},          // a fifth digit
      {"USB\\VID_1D5A&PID_7C31X\0\0"sv, "", std::nullopt},
      {"\0USB\\VID_1D5A&PID_7C31\0\0"sv, "", std::nullopt},          // the list ended before it
      {""sv, "ROOT\\USB\\0000", std::nullopt},
      {""sv, "", std::nullopt},
  };
  for (const ListedIdsCase& c : cases) {
    const std::optional<UsbVidPid> ids = ListedUsbIds(c.hardwareIds, c.instanceId);
    const std::string what = std::string(c.hardwareIds) + " | " + c.instanceId;
    ASSERT_EQ(ids.has_value(), c.ids.has_value()) << what;
    if (!ids) continue;
    EXPECT_EQ(ids->idVendor, *c.ids >> 16) << what;
    EXPECT_EQ(ids->idProduct, *c.ids & 0xFFFF) << what;
  }
}

TEST(DfuListing, TheDeviceInUseIsFoundByItsPathInAnyLetterCase) {
  const char* inUse = "\\\\?\\usb#vid_1d5a&pid_7c31#cu-a#{3fe809ab-fb91-4cb5-a643-69670d52366e}";
  struct Case {
    const char* listed;
    bool same;
  } cases[] = {
      {"\\\\?\\usb#vid_1d5a&pid_7c31#cu-a#{3fe809ab-fb91-4cb5-a643-69670d52366e}", true},
      {"\\\\?\\USB#VID_1D5A&PID_7C31#CU-A#{3FE809AB-FB91-4CB5-A643-69670D52366E}", true},
      {"\\\\?\\usb#vid_1d5a&pid_7c31#cu-b#{3fe809ab-fb91-4cb5-a643-69670d52366e}", false},
      {"\\\\?\\usb#vid_1d5a&pid_7c31#cu-a#{3fe809ab-fb91-4cb5-a643-69670d52366e}x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameInterfacePath(c.listed, inUse), c.same) << c.listed;
  EXPECT_FALSE(SameInterfacePath("", ""));  // a discovery that stored no path has no device in use
}

struct DriverCase {
  const char* service;
  DfuDriverVerdict verdict;
};

TEST(DfuDriver, OnlyWinUsbInAnyLetterCaseIsOurs) {
  const DriverCase cases[] = {
      {"WinUSB", DfuDriverVerdict::Ours},
      {"winusb", DfuDriverVerdict::Ours},
      {"WINUSB", DfuDriverVerdict::Ours},
      {"WinUsb", DfuDriverVerdict::Ours},
      {"OldLoaderDfu", DfuDriverVerdict::Other},  // an earlier loader's own driver
      {"WinUSB2", DfuDriverVerdict::Other},
      {"WinUS", DfuDriverVerdict::Other},
      {" WinUSB", DfuDriverVerdict::Other},
      {"WinUSB ", DfuDriverVerdict::Other},
      {"\xC2inUSB", DfuDriverVerdict::Other},  // a Cyrillic letter is no ASCII letter
      {"", DfuDriverVerdict::Unknown},          // no function driver named
      {nullptr, DfuDriverVerdict::Unknown},     // the property could not be read
  };
  for (const DriverCase& c : cases) {
    EXPECT_EQ(JudgeDeviceDriver(c.service), c.verdict) << (c.service ? c.service : "(not read)");
  }
}

TEST(DfuDriver, TheBoxNamesTheDeviceAndOurDriverInTheList) {
  EXPECT_EQ(OtherDriverText("Old loader DFU device"),
            "Загрузчик прибора работает с драйвером другой программы!\n\n"
            "Переключите его на драйвер FirmwareLoader: откройте Диспетчер устройств, щёлкните правой кнопкой "
            "мыши устройство \"Old loader DFU device\", выберите \"Обновить драйвер\", \"Найти драйверы на этом "
            "компьютере\", \"Выбрать драйвер из списка доступных драйверов на компьютере\" и \"ORSEL DFU boot "
            "loader\".\n\n"
            "Затем снова нажмите кнопку \"Обновить прошивку прибора\".");
}

TEST(DfuDeviceList, OneDeviceHasNoBox) {
  const char* names[] = {"ORSEL DFU boot loader"};
  EXPECT_EQ(DeviceListText(1, names, 1, 2), "");
  EXPECT_EQ(DeviceListText(0, names, 0, 0), "");
}

TEST(DfuDeviceList, EveryDeviceWithTheTargetCountOfTheOneInUse) {
  const char* names[] = {"ORSEL DFU boot loader", "(Unnamed DFU device)"};
  EXPECT_EQ(DeviceListText(2, names, 2, 2),
            "2 Device(s) found : \n"
            "Device [1]: ORSEL DFU boot loader, having [2] alternate targets \n"
            "Device [2]: (Unnamed DFU device), having [2] alternate targets \n");
  EXPECT_EQ(DeviceListText(2, names, 2, 0),
            "2 Device(s) found : \n"
            "Device [1]: ORSEL DFU boot loader, having [0] alternate targets \n"
            "Device [2]: (Unnamed DFU device), having [0] alternate targets \n");
}

TEST(DfuDeviceList, MoreInterfacesThanTheTableHoldsListTheStoredOnes) {
  std::vector<std::string> owned;
  for (int i = 0; i < kDfuTableSize; ++i) owned.push_back("dev" + std::to_string(i));
  std::vector<const char*> names;
  for (const std::string& name : owned) names.push_back(name.c_str());
  const std::string text = DeviceListText(130, names.data(), kDfuTableSize, 1);
  EXPECT_EQ(text.rfind("130 Device(s) found : \n", 0), 0u);
  EXPECT_NE(text.find("Device [128]: dev127, having [1] alternate targets \n"), std::string::npos);
  EXPECT_EQ(text.find("Device [129]"), std::string::npos);
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 1u + kDfuTableSize);
}

}  // namespace
