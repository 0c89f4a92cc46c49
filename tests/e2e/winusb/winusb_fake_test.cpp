// The test winusb.dll on its own, under Wine against dfu-sim (run.sh): it serves the device
// that a plain file names, and it refuses, with a logged violation, the arguments WinUSB
// refuses, so that a clean log of the real STDFU.dll's run means something.
// Environment: FWL_DFU_SIM, FWL_WINUSB_LOG, and WINUSB_TEST_DEVICE, the dfu-sim path of a
// device in DFU mode that this test may use.
#include <windows.h>
#include <winusb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// The fake, loaded by name from beside this program, as STDFU.dll loads WinUSB.
struct WinUsb {
  HMODULE module = LoadLibraryA("winusb.dll");
  template <typename F>
  F* Get(const char* name) const {
    return reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  decltype(&WinUsb_Initialize) Initialize = Get<BOOL WINAPI(HANDLE, PWINUSB_INTERFACE_HANDLE)>("WinUsb_Initialize");
  decltype(&WinUsb_Free) Free = Get<BOOL WINAPI(WINUSB_INTERFACE_HANDLE)>("WinUsb_Free");
  decltype(&WinUsb_GetDescriptor) GetDescriptor =
      Get<BOOL WINAPI(WINUSB_INTERFACE_HANDLE, UCHAR, UCHAR, USHORT, PUCHAR, ULONG, PULONG)>("WinUsb_GetDescriptor");
  decltype(&WinUsb_QueryInterfaceSettings) QueryInterfaceSettings =
      Get<BOOL WINAPI(WINUSB_INTERFACE_HANDLE, UCHAR, PUSB_INTERFACE_DESCRIPTOR)>("WinUsb_QueryInterfaceSettings");
  decltype(&WinUsb_SetCurrentAlternateSetting) SetCurrentAlternateSetting =
      Get<BOOL WINAPI(WINUSB_INTERFACE_HANDLE, UCHAR)>("WinUsb_SetCurrentAlternateSetting");
  decltype(&WinUsb_ControlTransfer) ControlTransfer =
      Get<BOOL WINAPI(WINUSB_INTERFACE_HANDLE, WINUSB_SETUP_PACKET, PUCHAR, ULONG, PULONG, LPOVERLAPPED)>(
          "WinUsb_ControlTransfer");
  decltype(&WinUsb_SetPipePolicy) SetPipePolicy =
      Get<BOOL WINAPI(WINUSB_INTERFACE_HANDLE, UCHAR, ULONG, ULONG, PVOID)>("WinUsb_SetPipePolicy");
};

const WinUsb& Fake() {
  static const WinUsb fake;
  return fake;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

int Violations() {
  std::ifstream log(Env("FWL_WINUSB_LOG"));
  int count = 0;
  for (std::string line; std::getline(log, line);) count += line.rfind("VIOLATION", 0) == 0 ? 1 : 0;
  return count;
}

// A plain file whose content names a dfu-sim device, as run.sh links device paths to.
std::string DeviceFile(const std::string& device) {
  char directory[MAX_PATH];
  GetTempPathA(sizeof directory, directory);
  const std::string path = std::string(directory) + "winusb-fake-" + std::to_string(GetCurrentProcessId()) + ".dev";
  std::ofstream(path, std::ios::binary) << device << "\n";
  return path;
}

HANDLE OpenFile(const std::string& path, DWORD access, DWORD flags) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
}

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kOverlapped = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED;

// An interface opened as STDFU.dll opens it, freed and closed at the end.
class Opened {
 public:
  Opened() : file_(OpenFile(DeviceFile(Env("WINUSB_TEST_DEVICE")), kReadWrite, kOverlapped)) {
    EXPECT_NE(file_, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Fake().Initialize(file_, &usb_)) << GetLastError();
  }
  ~Opened() {
    if (usb_) Fake().Free(usb_);
    CloseHandle(file_);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  WINUSB_INTERFACE_HANDLE usb() const { return usb_; }

 private:
  HANDLE file_;
  WINUSB_INTERFACE_HANDLE usb_ = nullptr;
};

WINUSB_SETUP_PACKET Packet(UCHAR type, UCHAR request, USHORT value, USHORT index, USHORT length) {
  WINUSB_SETUP_PACKET s;
  s.RequestType = type;
  s.Request = request;
  s.Value = value;
  s.Index = index;
  s.Length = length;
  return s;
}

TEST(WinUsbFake, IsTheLibraryBesideTheProgram) {
  ASSERT_NE(Fake().module, nullptr);
  char module[MAX_PATH] = {};
  char program[MAX_PATH] = {};
  GetModuleFileNameA(Fake().module, module, sizeof module);
  GetModuleFileNameA(nullptr, program, sizeof program);
  const std::string m = module, p = program;
  EXPECT_EQ(m.substr(0, m.rfind('\\')), p.substr(0, p.rfind('\\'))) << m << " is not the test library";
}

TEST(WinUsbFake, ServesTheDeviceTheFileNames) {
  const int before = Violations();
  Opened opened;
  ASSERT_NE(opened.usb(), nullptr);
  UCHAR device[18] = {};
  ULONG got = 0;
  ASSERT_TRUE(Fake().GetDescriptor(opened.usb(), 1, 0, 0, device, sizeof device, &got));
  EXPECT_EQ(got, 18u);
  EXPECT_EQ(device[1], 1);
  USB_INTERFACE_DESCRIPTOR settings{};
  for (UCHAR alternate = 0; alternate < 2; ++alternate) {
    ASSERT_TRUE(Fake().QueryInterfaceSettings(opened.usb(), alternate, &settings));
    EXPECT_EQ(settings.bAlternateSetting, alternate);
    EXPECT_EQ(settings.bInterfaceClass, 0xFE);
  }
  EXPECT_FALSE(Fake().QueryInterfaceSettings(opened.usb(), 2, &settings));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  ULONG timeout = 5000;
  EXPECT_TRUE(Fake().SetPipePolicy(opened.usb(), 0, PIPE_TRANSFER_TIMEOUT, sizeof timeout, &timeout));
  EXPECT_TRUE(Fake().SetCurrentAlternateSetting(opened.usb(), 1));
  UCHAR status[6] = {};
  ASSERT_TRUE(Fake().ControlTransfer(opened.usb(), Packet(0xA1, 3, 0, 0, 6), status, 6, &got, nullptr));
  EXPECT_EQ(got, 6u);
  EXPECT_EQ(status[4], 2) << "dfuIDLE";
  EXPECT_EQ(Violations(), before);
}

TEST(WinUsbFake, DeviceFaultsComeBackAsWinUsbErrors) {
  const int before = Violations();
  {
    Opened opened;
    ULONG got = 0;
    UCHAR block[4] = {1, 2, 3, 4};
    // Block 1 is not used by DfuSe devices: the device stalls it.
    EXPECT_FALSE(Fake().ControlTransfer(opened.usb(), Packet(0x21, 1, 1, 0, 4), block, 4, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    UCHAR status[6] = {};
    ASSERT_TRUE(Fake().ControlTransfer(opened.usb(), Packet(0xA1, 3, 0, 0, 6), status, 6, &got, nullptr));
    EXPECT_EQ(status[4], 10) << "dfuERROR after the stall";
    EXPECT_TRUE(Fake().ControlTransfer(opened.usb(), Packet(0x21, 4, 0, 0, 0), nullptr, 0, &got, nullptr));
  }
  HANDLE nowhere = OpenFile(DeviceFile("\\\\?\\usb#no-such-device"), kReadWrite, kOverlapped);
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  EXPECT_FALSE(Fake().Initialize(nowhere, &usb));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(usb, nullptr);
  CloseHandle(nowhere);
  EXPECT_EQ(Violations(), before) << "a missing device is no fault of the caller";
}

TEST(WinUsbFake, RefusesWhatWinUsbRefuses) {
  Opened opened;
  ULONG got = 0;
  UCHAR buffer[8] = {};
  ULONG timeout = 5000;
  OVERLAPPED overlapped{};
  const std::string file = DeviceFile(Env("WINUSB_TEST_DEVICE"));
  // WinUsb_Initialize on the device file opened another way than STDFU.dll opens it.
  const auto initializeOpened = [&file](DWORD access, DWORD flags) {
    HANDLE handle = OpenFile(file, access, flags);
    WINUSB_INTERFACE_HANDLE usb = nullptr;
    const BOOL ok = Fake().Initialize(handle, &usb);
    CloseHandle(handle);
    return ok;
  };
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  };
  const Case cases[] = {
      {"a file opened without FILE_FLAG_OVERLAPPED", [&] { return initializeOpened(kReadWrite, FILE_ATTRIBUTE_NORMAL); },
       ERROR_INVALID_PARAMETER},
      {"a file opened for reading only", [&] { return initializeOpened(GENERIC_READ, kOverlapped); },
       ERROR_INVALID_PARAMETER},
      {"a policy for a pipe the interface does not have",
       [&] { return Fake().SetPipePolicy(opened.usb(), 0x81, PIPE_TRANSFER_TIMEOUT, sizeof timeout, &timeout); },
       ERROR_INVALID_PARAMETER},
      {"a bulk policy on the control pipe",
       [&] { return Fake().SetPipePolicy(opened.usb(), 0, SHORT_PACKET_TERMINATE, sizeof timeout, &timeout); },
       ERROR_INVALID_PARAMETER},
      {"a timeout that is not one ULONG",
       [&] { return Fake().SetPipePolicy(opened.usb(), 0, PIPE_TRANSFER_TIMEOUT, 2, &timeout); },
       ERROR_INVALID_PARAMETER},
      {"a buffer length other than wLength",
       [&] { return Fake().ControlTransfer(opened.usb(), Packet(0xA1, 3, 0, 0, 6), buffer, 8, &got, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"a request to another interface",
       [&] { return Fake().ControlTransfer(opened.usb(), Packet(0xA1, 3, 0, 1, 6), buffer, 6, &got, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"an overlapped transfer",
       [&] { return Fake().ControlTransfer(opened.usb(), Packet(0xA1, 3, 0, 0, 6), buffer, 6, &got, &overlapped); },
       ERROR_NOT_SUPPORTED},
      {"a descriptor read without a buffer",
       [&] { return Fake().GetDescriptor(opened.usb(), 1, 0, 0, nullptr, 18, &got); }, ERROR_INVALID_PARAMETER},
      {"a handle that was never given",
       [&] { return Fake().Free(reinterpret_cast<WINUSB_INTERFACE_HANDLE>(static_cast<UINT_PTR>(0x7777))); },
       ERROR_INVALID_HANDLE},
      {"the file closed before the interface is freed",
       [&] {
         HANDLE own = OpenFile(file, kReadWrite, kOverlapped);
         WINUSB_INTERFACE_HANDLE usb = nullptr;
         Fake().Initialize(own, &usb);
         CloseHandle(own);
         return Fake().Free(usb);
       },
       ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = Violations();
    SetLastError(0);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(Violations(), before + 1);
  }
}

}  // namespace
