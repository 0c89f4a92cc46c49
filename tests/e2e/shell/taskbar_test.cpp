// The taskbar button's flash, with real windows under Wine and the program's flash call
// recorded (Wine shows no flash); and the test taskbar list that the scenarios read the
// button from, loaded as the shell's object: it must refuse what the shell refuses, or a
// scenario that passes here could fail on Windows.
#include <gtest/gtest.h>
#include <shobjidl.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "panel/taskbar_button.h"
#include "panel/workflow_state.h"

// The tests here come in two fixtures. TaskbarFlash puts real windows in front of one another,
// calls AskForTheTechnician and reads from g_flashes what RecordFlash was given. TaskbarListDouble
// loads a COM library into this process, drives its ITaskbarList3 and judges it by the results
// returned and by the log file it writes. The flash tests pass the main window through g_shell, so
// SetUp has to fill it before the code under test is called.
ShellState g_shell{};

namespace {

std::vector<FLASHWINFO> g_flashes;
// Has the signature of FlashWindowEx, so it can take its place. The structure is copied because
// the pointer need only be valid during the call.
BOOL WINAPI RecordFlash(PFLASHWINFO flash) {
  g_flashes.push_back(*flash);
  return TRUE;
}

// STATIC is a system class, so nothing has to be registered. Without WS_CHILD, the window given as
// owner becomes an owner and not a parent: the new window stays top-level.
HWND TopLevel(const wchar_t* title, HWND owner = nullptr) {
  return CreateWindowExW(0, L"STATIC", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200, owner, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// The window may not be in front yet when SetForegroundWindow returns, so this polls for up to 100
// times 20 ms, about 2 seconds. It returns void because ASSERT_EQ needs that.
void ComeToFront(HWND window) {
  SetForegroundWindow(window);
  for (int tries = 0; tries < 100 && GetForegroundWindow() != window; ++tries) Sleep(20);
  ASSERT_EQ(GetForegroundWindow(), window);
}

class TaskbarFlash : public ::testing::Test {
 protected:
  void SetUp() override {
    g_flashes.clear();
    UseFlashCall(RecordFlash);
    g_shell.MainWindow = TopLevel(L"the program");
    other_ = TopLevel(L"another program");
  }
  void TearDown() override {
    DestroyWindow(other_);
    DestroyWindow(g_shell.MainWindow);
    // A cleared handle keeps later code from using a window that is gone.
    g_shell.MainWindow = nullptr;
    UseFlashCall(FlashWindowEx);
  }
  HWND other_ = nullptr;
};

TEST_F(TaskbarFlash, BehindAnotherWindowTheButtonFlashesUntilTheWindowComesToTheFront) {
  ComeToFront(other_);
  AskForTheTechnician();
  // An assertion that ends the test, because the lines below index the first element.
  ASSERT_EQ(g_flashes.size(), 1u);
  EXPECT_EQ(g_flashes[0].cbSize, sizeof(FLASHWINFO));
  EXPECT_EQ(g_flashes[0].hwnd, g_shell.MainWindow);
  // FLASHW_TRAY flashes the button and leaves the caption alone; FLASHW_TIMERNOFG keeps it going
  // until the window is in the foreground.
  EXPECT_EQ(g_flashes[0].dwFlags, static_cast<DWORD>(FLASHW_TRAY | FLASHW_TIMERNOFG));
}

TEST_F(TaskbarFlash, WhatTheTechnicianLooksAtDoesNotFlash) {
  ComeToFront(g_shell.MainWindow);
  AskForTheTechnician();
  EXPECT_TRUE(g_flashes.empty()) << "the window in front flashed";
  // A box of the program's own in front is the program in front.
  const HWND box = TopLevel(L"a box", g_shell.MainWindow);
  // The foreground handle is now the box and not MainWindow, so comparing with MainWindow alone
  // would flash here.
  ComeToFront(box);
  AskForTheTechnician();
  DestroyWindow(box);
  EXPECT_TRUE(g_flashes.empty()) << "a box of its own in front flashed the window";
  // A window not yet shown (the program's start) asks for nobody.
  ComeToFront(other_);
  // With the other program in front, being hidden is all that is left to hold the flash back.
  ShowWindow(g_shell.MainWindow, SW_HIDE);
  AskForTheTechnician();
  EXPECT_TRUE(g_flashes.empty()) << "a hidden window flashed";
}

// --- the test taskbar list -------------------------------------------------------------------

constexpr CLSID kTaskbarList = {0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};

// Asks the library for its class object directly, as COM would, so no registration is needed. Each
// test gets a library handle, log file, list and window of its own.
class TaskbarListDouble : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t path[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"FWL_TASKBAR_DOUBLE", path, MAX_PATH);
    library_ = LoadLibraryW(path);
    ASSERT_NE(library_, nullptr) << "FWL_TASKBAR_DOUBLE names no library that loads";
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    // With 0 as the number, Windows picks a unique name and creates the file; the library then
    // appends to it.
    GetTempFileNameW(folder, L"tbl", 0, logPath_);
    SetEnvironmentVariableW(L"FWL_TASKBAR_LOG", logPath_);
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    const auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(library_, "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(kTaskbarList, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, __uuidof(ITaskbarList3), reinterpret_cast<void**>(&list_)), S_OK);
    factory->Release();
    window_ = TopLevel(L"the program");
  }
  void TearDown() override {
    // The list goes first: its Release runs code inside the library and writes to the log.
    // TearDown also runs when an assertion in SetUp has failed, hence the null check.
    if (list_ != nullptr) list_->Release();
    DestroyWindow(window_);
    SetEnvironmentVariableW(L"FWL_TASKBAR_LOG", nullptr);
    DeleteFileW(logPath_);
    FreeLibrary(library_);
  }
  std::string Log() const {
    std::ifstream file(logPath_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  HMODULE library_ = nullptr;
  wchar_t logPath_[MAX_PATH] = L"";
  ITaskbarList3* list_ = nullptr;
  HWND window_ = nullptr;
};

TEST_F(TaskbarListDouble, RefusesWhatTheShellRefuses) {
  // This has to come first, since nothing takes HrInit back.
  EXPECT_EQ(list_->SetProgressState(window_, TBPF_NORMAL), E_FAIL) << "before HrInit";
  ASSERT_EQ(list_->HrInit(), S_OK);
  const HWND hidden = CreateWindowExW(0, L"STATIC", L"hidden", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
  const HWND owned = TopLevel(L"owned", window_);
  EXPECT_EQ(list_->SetProgressState(hidden, TBPF_NORMAL), E_FAIL);
  EXPECT_EQ(list_->SetProgressValue(owned, 1, 100), E_FAIL);
  EXPECT_EQ(list_->SetProgressState(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x5151)), TBPF_NORMAL), E_INVALIDARG);
  EXPECT_EQ(list_->SetProgressValue(window_, 101, 100), E_INVALIDARG);
  // Two states at once: 2 | 8 is 10, which is no single state.
  EXPECT_EQ(list_->SetProgressState(window_, static_cast<TBPFLAG>(TBPF_NORMAL | TBPF_PAUSED)), E_INVALIDARG);
  DestroyWindow(owned);
  DestroyWindow(hidden);
  const std::string log = Log();
  EXPECT_NE(log.find("REFUSED SetProgressState"), std::string::npos) << log;
  EXPECT_NE(log.find("a share above its total"), std::string::npos) << log;
  EXPECT_EQ(log.find(" -> button "), std::string::npos) << "a refused call changed the button:\n" << log;
}

TEST_F(TaskbarListDouble, KeepsTheButtonAsTheShellDoes) {
  ASSERT_EQ(list_->HrInit(), S_OK);
  EXPECT_EQ(list_->SetProgressValue(window_, 40, 100), S_OK);  // from no progress: normal
  EXPECT_EQ(list_->SetProgressState(window_, TBPF_PAUSED), S_OK);
  EXPECT_EQ(list_->SetProgressValue(window_, 45, 100), S_OK);  // paused stays paused
  EXPECT_EQ(list_->SetProgressState(window_, TBPF_NOPROGRESS), S_OK);
  const std::string log = Log();
  std::vector<std::string> shown;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(" -> button ");
    // The marker is 11 characters long, so a line ending in " -> button paused 45/100" yields
    // "paused 45/100".
    if (at != std::string::npos) shown.push_back(line.substr(at + 11));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"normal 40/100", "paused 40/100", "paused 45/100", "none 0/0"})) << log;
}

}  // namespace
