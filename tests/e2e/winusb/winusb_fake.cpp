// A winusb.dll for the test setup only: the WinUsb_ functions that our STDFU.dll imports,
// answered by the devices that dfu-sim simulates, so that the STDFU.dll that ships runs
// under Wine with its real calls and arguments.
//
// The device interface path that STDFU opens names, in the Wine prefix, a plain file
// (run.sh links it there); the file's content is the path under which dfu-sim serves the
// device. WinUsb_Initialize reads it through the handle it is given and opens that device.
// Every call is logged (call_log.h); arguments that WinUSB refuses, or that our STDFU.dll
// must never pass, are logged as violations and fail the call.
#include <winsock2.h>
#include <windows.h>
#include <winternl.h>
#include <winusb.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "call_log.h"
#include "interface_settings.h"
#include "sim_connection.h"

#define FAKE_WINUSB_EXPORT extern "C" __declspec(dllexport)

namespace fake_winusb {
namespace {

constexpr UCHAR kDefaultPipe = 0;
constexpr std::uint8_t kStandardIn = 0x80;
constexpr std::uint8_t kStandardInterfaceOut = 0x01;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kSetInterface = 11;
constexpr std::uint8_t kRecipientMask = 0x1F;
constexpr std::uint8_t kRecipientInterface = 0x01;
constexpr std::uint8_t kConfigurationType = 2;
constexpr std::uint32_t kDefaultTimeoutMs = 5000;  // WinUSB's own default for the control pipe
constexpr std::size_t kLongestDeviceName = 1024;

struct Interface {
  std::mutex mutex;  // one transfer at a time, as on the one control pipe
  HANDLE file = nullptr;
  std::string device;
  std::unique_ptr<SimConnection> sim;
  InterfaceSettings settings;
};

struct Registry {
  std::mutex mutex;
  std::map<WINUSB_INTERFACE_HANDLE, std::shared_ptr<Interface>> interfaces;
  std::uintptr_t next = 1;
};

Registry& Interfaces() {
  static auto* registry = new Registry;
  return *registry;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string Name(WINUSB_INTERFACE_HANDLE handle) {
  return Format("#%llu", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL Violation(const std::string& call, DWORD error) {
  LogViolation(call);
  return Fail(error);
}

std::shared_ptr<Interface> Find(WINUSB_INTERFACE_HANDLE handle) {
  Registry& r = Interfaces();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.interfaces.find(handle);
  return it == r.interfaces.end() ? nullptr : it->second;
}

// WinUSB's answer to a transfer the device did not complete.
DWORD ErrorOf(Reply reply) {
  switch (reply) {
    case Reply::kStall:
      return ERROR_GEN_FAILURE;
    case Reply::kTimeout:
      return ERROR_SEM_TIMEOUT;
    default:
      return ERROR_BAD_COMMAND;
  }
}

const char* TextOf(Reply reply) {
  switch (reply) {
    case Reply::kOk:
      return "ok";
    case Reply::kStall:
      return "stall";
    case Reply::kTimeout:
      return "timeout";
    default:
      return "gone";
  }
}

// How the file behind the handle was opened: WinUSB needs overlapped I/O and both read and
// write access. Empty when it was opened as WinUSB needs.
std::string OpeningFaults(HANDLE file) {
  IO_STATUS_BLOCK io{};
  FILE_MODE_INFORMATION mode{};
  FILE_ACCESS_INFORMATION access{};
  if (NtQueryInformationFile(file, &io, &mode, sizeof mode, FileModeInformation) != 0 ||
      NtQueryInformationFile(file, &io, &access, sizeof access, FileAccessInformation) != 0) {
    return "not a file handle";
  }
  std::string faults;
  if (mode.Mode & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) faults += "opened without FILE_FLAG_OVERLAPPED;";
  if ((access.AccessFlags & FILE_READ_DATA) == 0) faults += "opened without read access;";
  if ((access.AccessFlags & FILE_WRITE_DATA) == 0) faults += "opened without write access;";
  return faults;
}

// The dfu-sim device that the file names, read at offset 0 as the handle allows.
std::string DeviceNamed(HANDLE file) {
  std::vector<char> text(kLongestDeviceName);
  OVERLAPPED at{};
  at.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD read = 0;
  if (!ReadFile(file, text.data(), static_cast<DWORD>(text.size()), nullptr, &at) &&
      GetLastError() != ERROR_IO_PENDING) {
    read = 0;
  } else if (!GetOverlappedResult(file, &at, &read, TRUE)) {
    read = 0;
  }
  CloseHandle(at.hEvent);
  std::string name(text.data(), read);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ')) name.pop_back();
  return name;
}

// The configuration descriptor, head first for its total length, as WinUSB reads it once.
std::optional<InterfaceSettings> ReadSettings(SimConnection& sim) {
  std::vector<std::uint8_t> head;
  const std::uint16_t value = kConfigurationType << 8;
  if (sim.Control(kStandardIn, kGetDescriptor, value, 0, 9, head) != Reply::kOk || head.size() < 4) return std::nullopt;
  const auto total = static_cast<std::uint16_t>(head[2] | head[3] << 8);
  std::vector<std::uint8_t> whole;
  if (sim.Control(kStandardIn, kGetDescriptor, value, 0, total, whole) != Reply::kOk) return std::nullopt;
  return FirstInterfaceSettings(whole);
}

}  // namespace
}  // namespace fake_winusb

using namespace fake_winusb;

FAKE_WINUSB_EXPORT BOOL WINAPI WinUsb_Initialize(HANDLE DeviceHandle, PWINUSB_INTERFACE_HANDLE InterfaceHandle) {
  if (InterfaceHandle == nullptr) return Violation("Initialize without an interface handle to fill", ERROR_INVALID_PARAMETER);
  *InterfaceHandle = nullptr;
  if (DeviceHandle == nullptr || DeviceHandle == INVALID_HANDLE_VALUE) {
    return Violation("Initialize with no file handle", ERROR_INVALID_HANDLE);
  }
  const std::string faults = OpeningFaults(DeviceHandle);
  if (!faults.empty()) return Violation("Initialize: the file was " + faults, ERROR_INVALID_PARAMETER);
  auto made = std::make_shared<Interface>();
  made->file = DeviceHandle;
  made->device = DeviceNamed(DeviceHandle);
  made->sim = SimConnection::Open(made->device);
  std::optional<InterfaceSettings> settings;
  if (made->sim) {
    made->sim->SetTimeout(kDefaultTimeoutMs);
    settings = ReadSettings(*made->sim);
  }
  if (!settings) {
    LogCall("Initialize device=" + made->device + " -> no device");
    return Fail(ERROR_DEVICE_NOT_CONNECTED);
  }
  made->settings = *settings;
  Registry& r = Interfaces();
  WINUSB_INTERFACE_HANDLE handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    handle = reinterpret_cast<WINUSB_INTERFACE_HANDLE>(r.next++);
    r.interfaces.emplace(handle, made);
  }
  *InterfaceHandle = handle;
  LogCall("Initialize device=" + made->device + " -> ok " + Name(handle));
  return TRUE;
}

FAKE_WINUSB_EXPORT BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE InterfaceHandle) {
  std::shared_ptr<Interface> found;
  {
    Registry& r = Interfaces();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.interfaces.find(InterfaceHandle);
    if (it != r.interfaces.end()) {
      found = it->second;
      r.interfaces.erase(it);
    }
  }
  const std::string call = "Free " + Name(InterfaceHandle);
  if (!found) return Violation(call + ": not an open interface handle", ERROR_INVALID_HANDLE);
  DWORD flags = 0;
  if (!GetHandleInformation(found->file, &flags)) {
    return Violation(call + ": the device's file handle was closed first", ERROR_INVALID_HANDLE);
  }
  LogCall(call + " -> ok");
  return TRUE;
}

FAKE_WINUSB_EXPORT BOOL WINAPI WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID,
                                                    ULONG PolicyType, ULONG ValueLength, PVOID Value) {
  const std::string call = Format("SetPipePolicy %s pipe=0x%02X policy=%lu length=%lu", Name(InterfaceHandle).c_str(),
                                  PipeID, PolicyType, ValueLength);
  std::shared_ptr<Interface> found = Find(InterfaceHandle);
  if (!found) return Violation(call + ": not an open interface handle", ERROR_INVALID_HANDLE);
  // The DFU interface has no endpoint of its own: only the default control pipe, whose one
  // policy is the transfer timeout.
  if (PipeID != kDefaultPipe) return Violation(call + ": no such pipe", ERROR_INVALID_PARAMETER);
  if (PolicyType != PIPE_TRANSFER_TIMEOUT) return Violation(call + ": not a control pipe policy", ERROR_INVALID_PARAMETER);
  if (ValueLength != sizeof(ULONG) || Value == nullptr) return Violation(call + ": not one ULONG", ERROR_INVALID_PARAMETER);
  const ULONG timeout = *static_cast<const ULONG*>(Value);
  {
    std::lock_guard<std::mutex> lock(found->mutex);
    found->sim->SetTimeout(timeout);
  }
  LogCall(call + Format(" value=%lu -> ok", timeout));
  return TRUE;
}

FAKE_WINUSB_EXPORT BOOL WINAPI WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR DescriptorType,
                                                    UCHAR Index, USHORT LanguageID, PUCHAR Buffer, ULONG BufferLength,
                                                    PULONG LengthTransferred) {
  const std::string call = Format("GetDescriptor %s type=0x%02X index=%u language=0x%04X length=%lu",
                                  Name(InterfaceHandle).c_str(), DescriptorType, Index, LanguageID, BufferLength);
  std::shared_ptr<Interface> found = Find(InterfaceHandle);
  if (!found) return Violation(call + ": not an open interface handle", ERROR_INVALID_HANDLE);
  if (Buffer == nullptr || LengthTransferred == nullptr || BufferLength == 0) {
    return Violation(call + ": no buffer or no length out", ERROR_INVALID_PARAMETER);
  }
  *LengthTransferred = 0;
  const auto length = static_cast<std::uint16_t>(BufferLength > 0xFFFF ? 0xFFFF : BufferLength);
  std::vector<std::uint8_t> answer;
  Reply reply;
  {
    std::lock_guard<std::mutex> lock(found->mutex);
    reply = found->sim->Control(kStandardIn, kGetDescriptor, static_cast<std::uint16_t>(DescriptorType << 8 | Index),
                                LanguageID, length, answer);
  }
  if (reply != Reply::kOk) {
    LogCall(call + " -> " + TextOf(reply));
    return Fail(ErrorOf(reply));
  }
  std::copy(answer.begin(), answer.end(), Buffer);
  *LengthTransferred = static_cast<ULONG>(answer.size());
  LogCall(call + Format(" -> ok %lu", *LengthTransferred));
  return TRUE;
}

FAKE_WINUSB_EXPORT BOOL WINAPI WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                                             UCHAR AlternateInterfaceNumber,
                                                             PUSB_INTERFACE_DESCRIPTOR UsbAltInterfaceDescriptor) {
  const std::string call =
      Format("QueryInterfaceSettings %s alternate=%u", Name(InterfaceHandle).c_str(), AlternateInterfaceNumber);
  std::shared_ptr<Interface> found = Find(InterfaceHandle);
  if (!found) return Violation(call + ": not an open interface handle", ERROR_INVALID_HANDLE);
  if (UsbAltInterfaceDescriptor == nullptr) return Violation(call + ": no descriptor to fill", ERROR_INVALID_PARAMETER);
  if (AlternateInterfaceNumber >= found->settings.alternates.size()) {
    LogCall(call + " -> no more items");
    return Fail(ERROR_NO_MORE_ITEMS);
  }
  const InterfaceDescriptor& d = found->settings.alternates[AlternateInterfaceNumber];
  USB_INTERFACE_DESCRIPTOR& out = *UsbAltInterfaceDescriptor;
  out.bLength = d[0];
  out.bDescriptorType = d[1];
  out.bInterfaceNumber = d[2];
  out.bAlternateSetting = d[3];
  out.bNumEndpoints = d[4];
  out.bInterfaceClass = d[5];
  out.bInterfaceSubClass = d[6];
  out.bInterfaceProtocol = d[7];
  out.iInterface = d[8];
  LogCall(call + " -> ok");
  return TRUE;
}

FAKE_WINUSB_EXPORT BOOL WINAPI WinUsb_SetCurrentAlternateSetting(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                                                 UCHAR SettingNumber) {
  const std::string call = Format("SetCurrentAlternateSetting %s setting=%u", Name(InterfaceHandle).c_str(), SettingNumber);
  std::shared_ptr<Interface> found = Find(InterfaceHandle);
  if (!found) return Violation(call + ": not an open interface handle", ERROR_INVALID_HANDLE);
  bool known = false;
  for (const InterfaceDescriptor& d : found->settings.alternates) known = known || d[3] == SettingNumber;
  if (!known) {
    LogCall(call + " -> no such setting");
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::vector<std::uint8_t> none;
  Reply reply;
  {
    std::lock_guard<std::mutex> lock(found->mutex);
    reply = found->sim->Control(kStandardInterfaceOut, kSetInterface, SettingNumber, found->settings.number, 0, none);
  }
  LogCall(call + " -> " + TextOf(reply));
  return reply == Reply::kOk ? TRUE : Fail(ErrorOf(reply));
}

FAKE_WINUSB_EXPORT BOOL WINAPI WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                                      WINUSB_SETUP_PACKET SetupPacket, PUCHAR Buffer,
                                                      ULONG BufferLength, PULONG LengthTransferred,
                                                      LPOVERLAPPED Overlapped) {
  const std::string call =
      Format("ControlTransfer %s setup=%02X %02X %04X %04X %04X length=%lu", Name(InterfaceHandle).c_str(),
             SetupPacket.RequestType, SetupPacket.Request, SetupPacket.Value, SetupPacket.Index, SetupPacket.Length,
             BufferLength);
  std::shared_ptr<Interface> found = Find(InterfaceHandle);
  if (!found) return Violation(call + ": not an open interface handle", ERROR_INVALID_HANDLE);
  if (Overlapped != nullptr) return Violation(call + ": overlapped, which STDFU never asks for", ERROR_NOT_SUPPORTED);
  if (LengthTransferred == nullptr) return Violation(call + ": no length out", ERROR_INVALID_PARAMETER);
  if (BufferLength != SetupPacket.Length) return Violation(call + ": buffer length is not wLength", ERROR_INVALID_PARAMETER);
  if (SetupPacket.Length != 0 && Buffer == nullptr) return Violation(call + ": no buffer", ERROR_INVALID_PARAMETER);
  // WinUSB sends requests to an interface only to its own.
  if ((SetupPacket.RequestType & kRecipientMask) == kRecipientInterface &&
      (SetupPacket.Index & 0xFF) != found->settings.number) {
    return Violation(call + ": another interface than the handle's", ERROR_INVALID_PARAMETER);
  }
  *LengthTransferred = 0;
  const bool in = (SetupPacket.RequestType & 0x80) != 0;
  std::vector<std::uint8_t> data;
  if (!in && BufferLength != 0) data.assign(Buffer, Buffer + BufferLength);
  Reply reply;
  {
    std::lock_guard<std::mutex> lock(found->mutex);
    reply = found->sim->Control(SetupPacket.RequestType, SetupPacket.Request, SetupPacket.Value, SetupPacket.Index,
                                SetupPacket.Length, data);
  }
  if (reply != Reply::kOk) {
    LogCall(call + " -> " + TextOf(reply));
    return Fail(ErrorOf(reply));
  }
  if (in) std::copy(data.begin(), data.end(), Buffer);
  *LengthTransferred = in ? static_cast<ULONG>(data.size()) : BufferLength;
  LogCall(call + Format(" -> ok %lu", *LengthTransferred));
  return TRUE;
}
