// DFU device discovery: the DFU interfaces that SetupAPI lists, kept when their device is
// the boot loader, the descriptors of the first one kept, the DFU version check and the
// kit's memory map of the device. A device in use that does not open because another
// driver holds it is told apart from a broken one.
#include "dfu/dfu_discovery.h"

#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dfu/dfu_device.h"
#include "dfu/dfu_hardware_id_setting.h"
#include "dfu/dfu_interface_class.h"
#include "panel/panel_helpers.h"
#include "stdfu/stdfu.h"
#include "text/cp1251_unicode.h"

namespace {

constexpr DWORD kDescriptionSize = 253;
constexpr DWORD kServiceNameSize = 257;  // a service name has at most 256 characters
constexpr DWORD kInstanceIdSize = 201;   // an instance ID has at most 200 characters
constexpr DWORD kHardwareIdsSize = 1024;

// The boot loader's ids, from the hardware ID that the driver package binds to WinUSB. A
// device whose descriptor names other ids is another board whose driver publishes the DFU
// interface class: it is passed over, never erased or written.
static_assert(ParseUsbHardwareId(FWL_DFU_HARDWARE_ID).has_value(),
              "FWL_DFU_HARDWARE_ID must read USB\\VID_xxxx&PID_yyyy");
constexpr UsbVidPid kBootLoaderIds = *ParseUsbHardwareId(FWL_DFU_HARDWARE_ID);

struct DfuDeviceEntry {
  char path[264];  // as long as the kit's record takes it
  char description[kDescriptionSize];
  DfuDriverVerdict driver;
};

// Owned here: the table, the kept descriptors and the kit's map of the device in use.
struct DfuDiscoveryState {
  DfuDeviceEntry table[kDfuTableSize];
  int count;  // interfaces of the boot loader found by the last discovery; may exceed the table
  std::uint8_t deviceDescriptor[kUsbDeviceDescriptorSize];
  std::uint8_t functionalDescriptor[kDfuFunctionalDescriptorSize];
  DeviceMapping mapping;
  std::uint32_t targetCount;
};

DfuDiscoveryState g_discovery{};

GUID InterfaceClass() {
  GUID guid;
  static_assert(sizeof guid == sizeof kDfuInterfaceClass, "GUID layout");
  std::memcpy(&guid, &kDfuInterfaceClass, sizeof guid);
  return guid;
}

// The interface's path, or an empty one when it cannot be read or does not fit.
void ReadInterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData, SP_DEVINFO_DATA* deviceData,
                       DfuDeviceEntry& entry) {
  DWORD needed = 0;
  SetupDiGetDeviceInterfaceDetailA(set, interfaceData, nullptr, 0, &needed, nullptr);
  if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return;
  std::vector<char> buffer(needed);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!SetupDiGetDeviceInterfaceDetailA(set, interfaceData, detail, needed, nullptr, deviceData)) return;
  const std::size_t length = strnlen(detail->DevicePath, needed - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath));
  if (length >= sizeof entry.path) return;
  std::memcpy(entry.path, detail->DevicePath, length);
  entry.path[length] = '\0';
}

// Read wide and kept in Windows-1251 like every text the program shows: the ANSI form would
// give it in the system's code page, which is not 1251 on every PC.
void ReadDescription(HDEVINFO set, SP_DEVINFO_DATA* deviceData, DfuDeviceEntry& entry) {
  wchar_t description[kDescriptionSize] = {};
  std::string narrow;
  if (SetupDiGetDeviceRegistryPropertyW(set, deviceData, SPDRP_DEVICEDESC, nullptr,
                                        reinterpret_cast<BYTE*>(description),
                                        sizeof description - sizeof description[0], nullptr)) {
    NarrowToCp1251(description, narrow);
    std::strncpy(entry.description, narrow.c_str(), kDescriptionSize - 1);
    entry.description[kDescriptionSize - 1] = '\0';
  } else {
    std::strcpy(entry.description, DFU_TEXT_UNNAMED);
  }
}

// Whether the driver package's WinUSB holds the device, by the service SetupAPI names as its
// function driver.
void ReadDriver(HDEVINFO set, SP_DEVINFO_DATA* deviceData, DfuDeviceEntry& entry) {
  BYTE service[kServiceNameSize] = {};
  const bool read = SetupDiGetDeviceRegistryPropertyA(set, deviceData, SPDRP_SERVICE, nullptr, service,
                                                      sizeof service - 1, nullptr) != FALSE;
  entry.driver = JudgeDeviceDriver(read ? reinterpret_cast<const char*>(service) : nullptr);
}

// The ids SetupAPI lists for the device, read without opening it: from its hardware IDs, or
// from its instance ID; nothing when neither names them.
std::optional<UsbVidPid> ReadListedIds(HDEVINFO set, SP_DEVINFO_DATA* deviceData) {
  char hardwareIds[kHardwareIdsSize] = {};
  DWORD size = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(set, deviceData, SPDRP_HARDWAREID, nullptr,
                                         reinterpret_cast<BYTE*>(hardwareIds), sizeof hardwareIds - 2, &size)) {
    size = 0;
  }
  char instanceId[kInstanceIdSize] = {};
  if (!SetupDiGetDeviceInstanceIdA(set, deviceData, instanceId, sizeof instanceId, nullptr)) instanceId[0] = '\0';
  return ListedUsbIds(std::string_view(hardwareIds, std::min<DWORD>(size, sizeof hardwareIds - 2)), instanceId);
}

// The ids in the device descriptor of the device at `path`, or nothing when it does not open
// or answer. The device is closed again at once.
std::optional<DfuDeviceIds> ReadDeviceIds(const char* path) {
  STDFU_HANDLE handle = nullptr;
  if (STDFU_Open(path, &handle) != STDFU_NOERROR) return std::nullopt;
  std::uint8_t descriptor[kUsbDeviceDescriptorSize] = {};
  const bool read = STDFU_GetDeviceDescriptor(&handle, descriptor) == STDFU_NOERROR;
  STDFU_Close(&handle);
  if (!read) return std::nullopt;
  return DeviceIdsOf(descriptor);
}

// Calls `visit(set, deviceData, entry)` with each present DFU interface's path in `entry`,
// in SetupAPI's order, until it answers false.
template <typename Visit>
void VisitInterfaces(Visit visit) {
  const GUID interfaceClass = InterfaceClass();
  const HDEVINFO set = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, index, &interfaceData)) break;
    DfuDeviceEntry entry{};
    SP_DEVINFO_DATA deviceData{};
    deviceData.cbSize = sizeof deviceData;
    ReadInterfacePath(set, &interfaceData, &deviceData, entry);
    if (!visit(set, &deviceData, entry)) break;
  }
  SetupDiDestroyDeviceInfoList(set);
}

// Every present DFU interface but those of other devices is counted; only the first
// kDfuTableSize are stored.
void ListInterfaces() {
  VisitInterfaces([](HDEVINFO set, SP_DEVINFO_DATA* deviceData, DfuDeviceEntry& entry) {
    // A device is opened to read its ids only where SetupAPI does not list them.
    const std::optional<UsbVidPid> listed = ReadListedIds(set, deviceData);
    const std::optional<DfuDeviceIds> read = listed ? std::nullopt : ReadDeviceIds(entry.path);
    if (IsForeignDevice(listed, read, kBootLoaderIds)) return true;
    if (g_discovery.count < kDfuTableSize) {
      ReadDescription(set, deviceData, entry);
      ReadDriver(set, deviceData, entry);
      g_discovery.table[g_discovery.count] = entry;
    }
    ++g_discovery.count;
    return true;
  });
}

// Through another driver's handle WinUSB cannot open the device: the technician is told how
// to switch the device to ours, which a press of the button cannot mend. Any other device
// that does not open, or one whose driver is not known, is the boot loader in trouble.
void ShowOpenFailure(const DfuDeviceEntry& entry) {
  if (entry.driver == DfuDriverVerdict::Other) {
    CenteredMessageBox(OtherDriverText(entry.description).c_str(), MB_ICONWARNING);
  } else {
    CenteredMessageBox(DFU_TEXT_OPEN_FAILED, MB_ICONERROR);
  }
}

// Opens entry 0, reads its descriptors, checks its DFU version and builds its map; every
// failure shows its own box (or none, as the failure table says).
int ExamineDeviceInUse() {
  STDFU_HANDLE handle = nullptr;
  int result = 0;
  if (STDFU_Open(g_discovery.table[0].path, &handle) != STDFU_NOERROR) {
    ShowOpenFailure(g_discovery.table[0]);
  } else if (STDFU_GetDeviceDescriptor(&handle, g_discovery.deviceDescriptor) != STDFU_NOERROR) {
    CenteredMessageBox(DFU_TEXT_DEVICE_DESCRIPTOR_FAILED, MB_ICONERROR);
  } else {
    std::memset(g_discovery.functionalDescriptor, 0, sizeof g_discovery.functionalDescriptor);
    std::uint32_t interfaceNumber = 0;
    std::uint32_t alternateCount = 0;
    if (STDFU_GetDFUDescriptor(&handle, &interfaceNumber, &alternateCount, g_discovery.functionalDescriptor) ==
        STDFU_NOERROR) {
      switch (JudgeDfuVersion(DfuVersionOf(g_discovery.functionalDescriptor))) {
        case DfuVersionVerdict::Accepted:
          if (DeviceMapping_Create(g_discovery.table[0].path, &g_discovery.mapping, &g_discovery.targetCount) ==
              DFUSE_NOERROR) {
            result = 1;
          } else {
            g_discovery.mapping = nullptr;
            g_discovery.targetCount = 0;
            CenteredMessageBox(DFU_TEXT_NO_MAPPING, MB_ICONERROR);
          }
          break;
        case DfuVersionVerdict::Silent:
          break;
        case DfuVersionVerdict::Refused:
          CenteredMessageBox(DFU_TEXT_BAD_VERSION, MB_ICONERROR);
          break;
      }
    }
  }
  // The device is never left open after discovery.
  if (handle != nullptr) STDFU_Close(&handle);
  return result;
}

void ShowDeviceList() {
  const char* descriptions[kDfuTableSize];
  const int stored = g_discovery.count < kDfuTableSize ? g_discovery.count : kDfuTableSize;
  for (int i = 0; i < stored; ++i) descriptions[i] = g_discovery.table[i].description;
  const std::string text = DeviceListText(g_discovery.count, descriptions, stored, g_discovery.targetCount);
  if (!text.empty()) CenteredMessageBox(text.c_str(), MB_ICONINFORMATION);
}

}  // namespace

bool DfuDeviceStillListed() {
  bool listed = false;
  VisitInterfaces([&listed](HDEVINFO, SP_DEVINFO_DATA*, const DfuDeviceEntry& entry) {
    listed = SameInterfacePath(entry.path, g_discovery.table[0].path);
    return !listed;
  });
  return listed;
}

int DiscoverDfuDevice() {
  std::memset(g_discovery.table, 0, sizeof g_discovery.table);
  g_discovery.count = 0;
  ListInterfaces();
  // A failed discovery leaves no map, even when an earlier one had built it.
  if (g_discovery.mapping != nullptr) DeviceMapping_Release(&g_discovery.mapping);
  g_discovery.mapping = nullptr;
  g_discovery.targetCount = 0;
  if (g_discovery.count == 0) {
    CenteredMessageBox(DFU_TEXT_NO_DEVICE, MB_ICONINFORMATION);
    return 0;
  }
  const int result = ExamineDeviceInUse();
  ShowDeviceList();
  return result;
}

DfuDeviceIds DiscoveredDfuDeviceIds() { return DeviceIdsOf(g_discovery.deviceDescriptor); }

const char* DfuDevicePath() { return g_discovery.table[0].path; }

DfuTargetEntry DfuTargetZero() {
  DfuTargetEntry target = nullptr;
  if (g_discovery.mapping == nullptr || DeviceMapping_GetTarget(g_discovery.mapping, 0, &target) != DFUSE_NOERROR) {
    return nullptr;
  }
  return target;
}
