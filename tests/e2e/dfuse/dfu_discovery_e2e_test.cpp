// What the loader's discovery sees under Wine once run.sh has registered simulated DFU
// devices (wine_dfu_devices.sh): SetupAPI lists each interface with its path and
// description, and the forwarding STDFU.dll opens that very path on dfu-sim.
// DFU_E2E_DEVICES names the devices expected present: "path|description" joined by ';'.
#include <windows.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "stdfu/stdfu.h"

namespace {

using Interface = std::pair<std::string, std::string>;  // path, description

const GUID kDfuInterfaceClass = {0x3FE809AB, 0xFB91, 0x4CB5, {0xA6, 0x43, 0x69, 0x67, 0x0D, 0x52, 0x36, 0x6E}};

// Folds only ASCII A to Z, so the result does not depend on the locale. It is applied to device
// paths, whose letter case Windows ignores; descriptions are compared exactly.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// With "a|X;b|Y" the first item ends at 3 and is split at bar 1, then start moves to 4; no further
// ';' is found, so end becomes 7 and the loop stops at 8. An item without a bar is skipped, later
// bars stay in the description, and an unset variable gives an empty set.
std::set<Interface> Expected() {
  std::set<Interface> out;
  const char* env = std::getenv("DFU_E2E_DEVICES");
  std::string list = env ? env : "";
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    const std::size_t bar = item.find('|');
    if (bar != std::string::npos) out.insert({Lower(item.substr(0, bar)), item.substr(bar + 1)});
    start = end + 1;
  }
  return out;
}

// The present interfaces of the class, enumerated the way the loader's discovery does.
std::vector<Interface> Enumerate() {
  std::vector<Interface> found;
  HDEVINFO set = SetupDiGetClassDevsA(&kDfuInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return found;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    // SetupAPI checks cbSize to tell the structure's version, so it is set before each call that
    // fills one.
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kDfuInterfaceClass, index, &data)) break;
    DWORD needed = 0;
    // Called without a buffer, this fails as intended and only reports the size needed.
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr);
    // The extra structure size keeps the cbSize write below within the buffer even if needed
    // stayed 0.
    std::vector<char> buffer(needed + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    std::string path;
    // The same call fills device, which the description query needs.
    if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, &device)) path = detail->DevicePath;
    char description[253] = {};
    if (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_DEVICEDESC, nullptr,
                                           reinterpret_cast<BYTE*>(description), sizeof description, nullptr))
      description[0] = '\0';
    found.push_back({path, description});
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

TEST(DfuDiscoveryUnderWine, SetupApiListsTheRegisteredDevices) {
  std::set<Interface> seen;
  // A set drops order and repeats; the size check in the next test catches a device listed twice.
  for (const Interface& i : Enumerate()) seen.insert({Lower(i.first), i.second});
  EXPECT_EQ(seen, Expected());
}

TEST(DfuDiscoveryUnderWine, EachListedPathOpensOnTheSimulator) {
  const std::vector<Interface> listed = Enumerate();
  ASSERT_EQ(listed.size(), Expected().size());
  // Without this an empty list would pass, as the loop would check nothing.
  ASSERT_FALSE(listed.empty());
  for (const Interface& i : listed) {
    SCOPED_TRACE(i.first);
    STDFU_HANDLE handle = nullptr;
    ASSERT_EQ(STDFU_Open(i.first.c_str(), &handle), STDFU_NOERROR);
    std::uint8_t device[18] = {};
    EXPECT_EQ(STDFU_GetDeviceDescriptor(&handle, device), STDFU_NOERROR);
    // Descriptor words are little-endian: bytes 5A 1D give 0x5A | 0x1D00 = 0x1D5A.
    EXPECT_EQ(device[8] | device[9] << 8, 0x1D5A);
    EXPECT_EQ(device[10] | device[11] << 8, 0x7C31);
    EXPECT_EQ(STDFU_Close(&handle), STDFU_NOERROR);
  }
}

}  // namespace
