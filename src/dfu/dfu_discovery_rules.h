#pragma once
// The decisions of DFU device discovery, apart from SetupAPI and STDFU: which DFU versions
// are accepted, what the kept descriptors say, the boxes of the failure table and the
// box that lists several devices.
#include <cstddef>
#include <cstdint>
#include <string>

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

// The box shown when more than one DFU interface is present: the number found, then one
// line per stored entry (numbered from 1) with its description and `targetCount`, the
// number of targets of the device in use. `count` may exceed `stored` when more interfaces
// are present than the table holds: the header gives the number found, the lines the
// entries kept. Empty when count is 1 or less.
std::string DeviceListText(int count, const char* const* descriptions, int stored, std::uint32_t targetCount);
