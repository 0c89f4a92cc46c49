// Opens a device as STDFU.dll does, through the winusb.dll beside this program, from a
// process of its own: winusb_open_probe DEVICE_FILE [HOLD_MS]. Exits with 0 when
// WinUsb_Initialize gave an interface (freed again at once, or after HOLD_MS, as another
// program that holds the device does), otherwise with its GetLastError code. The fake's test
// runs it to see what a second process of the prefix is allowed.
#include <windows.h>
#include <winusb.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: winusb_open_probe DEVICE_FILE [HOLD_MS]\n");
    return -1;
  }
  HMODULE module = LoadLibraryA("winusb.dll");
  auto initialize = reinterpret_cast<decltype(&WinUsb_Initialize)>(
      reinterpret_cast<void*>(GetProcAddress(module, "WinUsb_Initialize")));
  auto release =
      reinterpret_cast<decltype(&WinUsb_Free)>(reinterpret_cast<void*>(GetProcAddress(module, "WinUsb_Free")));
  if (initialize == nullptr || release == nullptr) return -1;
  HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  DWORD result = 0;
  if (initialize(file, &usb)) {
    if (argc == 3) Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    release(usb);
  } else {
    result = GetLastError();
  }
  CloseHandle(file);
  return static_cast<int>(result);
}
