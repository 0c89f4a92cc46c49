// One copy at a time, against the ways a running copy can be found: run with other rights,
// closing, or with its window's thread in a long call. Each suite runs in a process of its
// own (run.sh): a start that takes the mark keeps it for the life of its process.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "app/one_copy.h"

namespace {

constexpr const wchar_t* kMark = L"Local\\ORSEL FirmwareLoader: one copy";
constexpr const wchar_t* kClass = L"OneCopyTestRunningWindow";

void RegisterRunningClass() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kClass;
  RegisterClassW(&windowClass);
}

HWND RunningWindow(DWORD style) {
  RegisterRunningClass();
  return CreateWindowExW(0, kClass, L"running copy", WS_OVERLAPPEDWINDOW | style, 10, 10, 300, 200, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// A copy run as administrator makes its mark with rights that a normal start does not
// have: the start cannot open it, and must still take it for a running copy.
TEST(OneCopyWithOtherRights, AMarkThatCannotBeOpenedIsARunningCopy) {
  ACL emptyAcl{};
  ASSERT_TRUE(InitializeAcl(&emptyAcl, sizeof emptyAcl, ACL_REVISION));
  SECURITY_DESCRIPTOR descriptor{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, &emptyAcl, FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  const HANDLE elevatedMark = CreateMutexW(&attributes, FALSE, kMark);
  ASSERT_NE(elevatedMark, nullptr);
  // What a normal start meets: the mark exists, and opening it is refused.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, kMark), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  const HWND running = RunningWindow(WS_VISIBLE);
  ASSERT_NE(running, nullptr);
  EXPECT_FALSE(TakeOnlyCopy(kClass));
  DestroyWindow(running);
  CloseHandle(elevatedMark);
}

// A copy that is closing has hidden its window and still holds its mark while it ends its
// threads. A start in that moment waits for it to go, then runs as the only copy.
TEST(OneCopyClosing, AStartWhileTheCopyClosesRunsOnceItHasGone) {
  const HANDLE closingMark = CreateMutexW(nullptr, FALSE, kMark);
  ASSERT_NE(closingMark, nullptr);
  const HWND hidden = RunningWindow(0);
  ASSERT_NE(hidden, nullptr);
  std::thread closing([closingMark] {
    Sleep(400);
    CloseHandle(closingMark);  // the closing copy's process ends, and its mark with it
  });
  const ULONGLONG started = GetTickCount64();
  EXPECT_TRUE(TakeOnlyCopy(kClass)) << "a start while a copy closes ran as a second copy or ended";
  closing.join();
  EXPECT_GE(GetTickCount64() - started, 400u) << "it ran before the closing copy had gone";
  DestroyWindow(hidden);
  // This process holds the mark now: a further start finds it.
  SetLastError(ERROR_SUCCESS);
  const HANDLE again = CreateMutexW(nullptr, FALSE, kMark);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(again);
}

// The running copy's window belongs to a thread in a long call (here a wait that pumps no
// message): the start brings it back without waiting for that thread, and the window is
// restored once the thread takes its messages again.
TEST(OneCopyBusyWindow, TheStartDoesNotWaitForTheRunningCopysThread) {
  const HANDLE runningMark = CreateMutexW(nullptr, FALSE, kMark);
  ASSERT_NE(runningMark, nullptr);
  const HANDLE shown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND window = nullptr;
  DWORD waitEnded = WAIT_FAILED;
  bool restored = false;
  std::thread running([&] {
    window = RunningWindow(WS_VISIBLE);
    ShowWindow(window, SW_MINIMIZE);
    SetEvent(shown);
    waitEnded = WaitForSingleObject(release, 10000);  // the long call
    const ULONGLONG deadline = GetTickCount64() + 5000;
    MSG message;
    while (IsIconic(window) && GetTickCount64() < deadline) {
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      Sleep(10);
    }
    restored = !IsIconic(window);
    DestroyWindow(window);
  });
  ASSERT_EQ(WaitForSingleObject(shown, 10000), WAIT_OBJECT_0);
  EXPECT_FALSE(TakeOnlyCopy(kClass));
  SetEvent(release);
  running.join();
  EXPECT_EQ(waitEnded, WAIT_OBJECT_0) << "the start waited until the running copy's thread took its messages";
  EXPECT_TRUE(restored) << "the minimised window was not restored";
  CloseHandle(release);
  CloseHandle(shown);
  CloseHandle(runningMark);
}

}  // namespace
