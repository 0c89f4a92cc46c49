// The real STDFU.dll (the WinUSB build) as the program loads it: it loads with its system
// imports, exports every function under its undecorated name, and fails cleanly where no
// device is bound to WinUSB (as under Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include "stdfu/stdfu.h"

namespace {

TEST(StdfuWinUsb, ExportsEveryFunctionUndecorated) {
  HMODULE dll = GetModuleHandleA("STDFU.dll");
  ASSERT_NE(dll, nullptr);
  const char* names[] = {"STDFU_Open",        "STDFU_Close",     "STDFU_GetDeviceDescriptor",
                         "STDFU_GetDFUDescriptor", "STDFU_GetInterfaceDescriptor", "STDFU_GetStringDescriptor",
                         "STDFU_SelectCurrentConfiguration", "STDFU_Detach", "STDFU_Dnload",
                         "STDFU_Upload",      "STDFU_Getstatus", "STDFU_Clrstatus",
                         "STDFU_Getstate",    "STDFU_Abort"};
  for (const char* name : names) EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(dll, name)), nullptr) << name;
}

TEST(StdfuWinUsb, NoDeviceBehindThePathFailsCleanly) {
  STDFU_HANDLE handle = reinterpret_cast<STDFU_HANDLE>(static_cast<UINT_PTR>(1234));
  EXPECT_EQ(STDFU_Open("\\\\?\\usb#vid_1d5a&pid_7c31#none#{3fe809ab-fb91-4cb5-a643-69670d52366e}", &handle),
            STDFU_OPENDRIVERERROR);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(STDFU_Open("", &handle), STDFU_OPENDRIVERERROR);
  std::uint8_t descriptor[18];
  EXPECT_EQ(STDFU_GetDeviceDescriptor(&handle, descriptor), STDFU_DRIVERISCLOSED);
  EXPECT_EQ(STDFU_Close(&handle), STDFU_DRIVERISCLOSED);
  EXPECT_EQ(STDFU_Open(nullptr, &handle), STDFU_BADPARAMETER);
}

}  // namespace
