#pragma once
// What the test winusb.dll refuses, in one table (winusb_rules.cpp): each rule names the
// WinUSB function it guards, what it refuses, the error WinUSB gives and why. A call is
// described by a Call record that the function fills from its arguments and from what it
// found out (the open interface, how its file was opened, whether dfu-sim let it have the
// device); the first rule the call breaks refuses it.
#include <windows.h>
#include <winusb.h>

#include <cstddef>
#include <cstdint>

namespace fake_winusb {

struct Call {
  const char* function = "";   // "Initialize", "Free", "ControlTransfer", ...
  bool namesInterface = true;  // every function but Initialize names an interface handle
  bool interfaceOpen = false;  // ...that Initialize gave and Free has not taken back
  std::uint8_t interfaceNumber = 0;
  // Initialize
  bool handleOut = true;  // somewhere to put the interface handle
  bool fileGiven = true;
  bool overlapped = true, readAccess = true, writeAccess = true;  // how the file was opened
  bool deviceHeld = false;  // another handle, of any process, holds the device
  // Free
  bool fileStillOpen = true;
  // SetPipePolicy
  UCHAR pipe = 0;
  ULONG policy = PIPE_TRANSFER_TIMEOUT;
  ULONG valueLength = sizeof(ULONG);
  bool valueGiven = true;
  // GetDescriptor, QueryInterfaceSettings, ControlTransfer
  bool bufferGiven = true;
  ULONG bufferLength = 0;
  bool lengthOut = true;
  WINUSB_SETUP_PACKET setup{};
  bool overlappedTransfer = false;
};

struct Rule {
  const char* function;  // kAnyInterfaceCall: every call that names an interface handle
  const char* refusal;   // what the call did, as the violation line says it
  DWORD error;           // GetLastError after the refusal
  const char* reason;    // why WinUSB (or our STDFU.dll's contract) refuses it
  bool (*breaks)(const Call&);
};

constexpr const char* kAnyInterfaceCall = "*";

// The largest data stage WinUSB carries in one control transfer.
constexpr ULONG kMaxControlTransfer = 4096;

// The first rule the call breaks, or nullptr.
const Rule* BrokenRule(const Call& call);
// The whole table, for the fake's own test to prove each rule.
std::size_t RuleCount();
const Rule& RuleAt(std::size_t index);

}  // namespace fake_winusb
