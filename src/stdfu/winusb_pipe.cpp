// The real backend: a DFU interface bound to WinUSB, opened by its device interface path.
#include <windows.h>
#include <winusb.h>

#include "stdfu/usb_pipe.h"

namespace stdfu {
namespace {

// Every control transfer is bounded: a device that stops answering must not hang the kit.
constexpr ULONG kControlTimeoutMs = 5000;

PipeResult FromLastError() {
  switch (GetLastError()) {
    case ERROR_GEN_FAILURE:  // the device stalled the request
      return PipeResult::kStall;
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_BAD_COMMAND:
    case ERROR_INVALID_HANDLE:
      return PipeResult::kGone;
    default:
      return PipeResult::kFailed;
  }
}

class WinUsbPipe : public UsbPipe {
 public:
  WinUsbPipe(HANDLE file, WINUSB_INTERFACE_HANDLE usb) : file_(file), usb_(usb) {}
  ~WinUsbPipe() override {
    WinUsb_Free(usb_);
    CloseHandle(file_);
  }
  WinUsbPipe(const WinUsbPipe&) = delete;
  WinUsbPipe& operator=(const WinUsbPipe&) = delete;

  PipeResult Control(const SetupPacket& setup, std::vector<std::uint8_t>& data) override {
    WINUSB_SETUP_PACKET packet;
    packet.RequestType = setup.requestType;
    packet.Request = setup.request;
    packet.Value = setup.value;
    packet.Index = setup.index;
    packet.Length = setup.length;
    const bool in = (setup.requestType & 0x80) != 0;
    if (in) data.assign(setup.length, 0);
    ULONG transferred = 0;
    if (!WinUsb_ControlTransfer(usb_, packet, data.empty() ? nullptr : data.data(), setup.length, &transferred,
                                nullptr))
      return FromLastError();
    if (in) data.resize(transferred);
    return PipeResult::kOk;
  }

  PipeResult GetDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t language, std::uint16_t maxLength,
                           std::vector<std::uint8_t>& out) override {
    out.assign(maxLength, 0);
    ULONG transferred = 0;
    if (!WinUsb_GetDescriptor(usb_, type, index, language, out.data(), maxLength, &transferred))
      return FromLastError();
    out.resize(transferred);
    return PipeResult::kOk;
  }

  PipeResult SelectAlternate(std::uint8_t, std::uint8_t alternate) override {
    return WinUsb_SetCurrentAlternateSetting(usb_, alternate) ? PipeResult::kOk : FromLastError();
  }

  PipeResult InterfaceDescriptor(std::uint8_t, std::uint8_t alternate, std::vector<std::uint8_t>& out) override {
    USB_INTERFACE_DESCRIPTOR d;
    if (!WinUsb_QueryInterfaceSettings(usb_, alternate, &d)) {
      return GetLastError() == ERROR_NO_MORE_ITEMS ? PipeResult::kStall : FromLastError();
    }
    out = {d.bLength, d.bDescriptorType, d.bInterfaceNumber, d.bAlternateSetting, d.bNumEndpoints,
           d.bInterfaceClass, d.bInterfaceSubClass, d.bInterfaceProtocol, d.iInterface};
    return PipeResult::kOk;
  }

 private:
  HANDLE file_;
  WINUSB_INTERFACE_HANDLE usb_;
};

}  // namespace

std::unique_ptr<UsbPipe> OpenUsbPipe(const char* devicePath) {
  HANDLE file = CreateFileA(devicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  if (!WinUsb_Initialize(file, &usb)) {
    CloseHandle(file);
    return nullptr;
  }
  ULONG timeout = kControlTimeoutMs;
  WinUsb_SetPipePolicy(usb, 0, PIPE_TRANSFER_TIMEOUT, sizeof(timeout), &timeout);
  return std::make_unique<WinUsbPipe>(file, usb);
}

}  // namespace stdfu
