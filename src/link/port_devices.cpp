// The Ports class of SetupAPI: each present port device, its "PortName" from its device
// parameters, its enumerator, and its name as Device Manager lists it.
#include "link/port_devices.h"

#include <windows.h>
#include <setupapi.h>

#include "text/cp1251_unicode.h"

namespace {

// GUID_DEVCLASS_PORTS, the device setup class of COM and LPT ports.
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr DWORD kTextChars = 256;

std::string ReadPortName(HDEVINFO set, SP_DEVINFO_DATA* device) {
  const HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  char name[kTextChars] = {};
  DWORD size = sizeof name - 1;
  DWORD type = 0;
  const bool read = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
                        ERROR_SUCCESS && type == REG_SZ;
  RegCloseKey(key);
  return read ? std::string(name) : std::string();
}

// The enumerator, or the instance ID that begins with it where the property is not given.
std::string ReadEnumerator(HDEVINFO set, SP_DEVINFO_DATA* device) {
  char text[kTextChars] = {};
  if (SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_ENUMERATOR_NAME, nullptr, reinterpret_cast<BYTE*>(text),
                                        sizeof text - 1, nullptr)) {
    return text;
  }
  if (SetupDiGetDeviceInstanceIdA(set, device, text, sizeof text - 1, nullptr)) return text;
  return {};
}

// A text property, read wide and kept in Windows-1251 like every text the program shows;
// empty where the device has none.
std::string ReadText(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
  wchar_t text[kTextChars] = {};
  std::string narrow;
  if (SetupDiGetDeviceRegistryPropertyW(set, device, property, nullptr, reinterpret_cast<BYTE*>(text),
                                        sizeof text - sizeof text[0], nullptr)) {
    NarrowToCp1251(text, narrow);
  }
  return narrow;
}

std::string ReadDeviceName(HDEVINFO set, SP_DEVINFO_DATA* device) {
  const std::string friendlyName = ReadText(set, device, SPDRP_FRIENDLYNAME);
  const std::string description = ReadText(set, device, SPDRP_DEVICEDESC);
  return std::string(PortDeviceName(friendlyName, description));
}

}  // namespace

std::string PortKey(const std::string& com) {
  std::string key = com;
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

std::map<std::string, PortDevice> ListPortDevices() {
  std::map<std::string, PortDevice> devices;
  const HDEVINFO set = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return devices;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(set, index, &device)) break;
    const std::string name = ReadPortName(set, &device);
    if (name.empty()) continue;
    devices[PortKey(name)] = PortDevice{BusOfPortDevice(ReadEnumerator(set, &device)), ReadDeviceName(set, &device)};
  }
  SetupDiDestroyDeviceInfoList(set);
  return devices;
}
