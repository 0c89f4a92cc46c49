#pragma once
// The numbers of USB DFU 1.1 and its DfuSe extension, as the simulated boot loader sees them.
#include <cstdint>

namespace dfu_sim {

// bRequest of the DFU class requests.
enum Request : std::uint8_t {
  kDetach = 0,
  kDnload = 1,
  kUpload = 2,
  kGetStatus = 3,
  kClrStatus = 4,
  kGetState = 5,
  kAbort = 6,
};

// Standard requests the boot loader answers besides the class requests.
enum StandardRequest : std::uint8_t {
  kGetDescriptor = 6,
  kSetInterface = 11,
};

enum DescriptorType : std::uint8_t {
  kDeviceDescriptor = 1,
  kConfigurationDescriptor = 2,
  kStringDescriptor = 3,
  kInterfaceDescriptor = 4,
  kFunctionalDescriptor = 0x21,
};

// bState.
enum State : std::uint8_t {
  kAppIdle = 0,
  kAppDetach = 1,
  kDfuIdle = 2,
  kDnloadSync = 3,
  kDnBusy = 4,
  kDnloadIdle = 5,
  kManifestSync = 6,
  kManifest = 7,
  kManifestWaitReset = 8,
  kUploadIdle = 9,
  kDfuError = 10,
};

// bStatus.
enum Status : std::uint8_t {
  kOk = 0,
  kErrTarget = 1,
  kErrFile = 2,
  kErrWrite = 3,
  kErrErase = 4,
  kErrCheckErased = 5,
  kErrProg = 6,
  kErrVerify = 7,
  kErrAddress = 8,
  kErrNotDone = 9,
  kErrFirmware = 10,
  kErrVendor = 11,
  kErrUsbr = 12,
  kErrPor = 13,
  kErrUnknown = 14,
  kErrStalledPkt = 15,
};

// First byte of a DfuSe command carried by DNLOAD block 0.
enum Command : std::uint8_t {
  kGetCommands = 0x00,
  kSetAddressPointer = 0x21,
  kErase = 0x41,
  kReadUnprotect = 0x92,
};

// bmAttributes of the DFU functional descriptor.
enum Attribute : std::uint8_t {
  kCanDownload = 0x01,
  kCanUpload = 0x02,
  kManifestationTolerant = 0x04,
  kWillDetach = 0x08,
};

}  // namespace dfu_sim
