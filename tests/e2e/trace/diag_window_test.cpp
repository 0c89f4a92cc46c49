// The diagnostic output window under Wine, driven through DiagPrintf and read back from the
// window as the user sees it, as UTF-16: the Windows-1251 texts must have become their own
// characters, whatever the code page. The window is opened once per process and never again,
// so the tests of DiagWindowTest run in the order written, each on the window the previous
// ones left; run.sh runs DiagEditLost in a process of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "diag/diag_output.h"

namespace {

constexpr const char CLASS_NAME[] = "CSFormatedOut32";
constexpr int EDIT_ID = 32336;
constexpr const wchar_t OVERFLOW_TEXT[] = L"Out Buffer FULL\nand MUST CLEAR!";

HWND DiagWindow() { return FindWindowA(CLASS_NAME, nullptr); }
HWND LogEdit() { return GetDlgItem(DiagWindow(), EDIT_ID); }

std::wstring TextOf(HWND window) {
  static wchar_t buffer[1 << 16];
  buffer[0] = L'\0';
  SendMessageTimeoutW(window, WM_GETTEXT, sizeof buffer / sizeof buffer[0], reinterpret_cast<LPARAM>(buffer),
                      SMTO_ABORTIFHUNG, 2000, nullptr);
  return buffer;
}

std::wstring LogText() { return TextOf(LogEdit()); }

std::wstring MenuItemText() {
  wchar_t text[64] = L"";
  GetMenuStringW(GetMenu(DiagWindow()), 1, text, sizeof text / sizeof text[0], MF_BYCOMMAND);
  return text;
}

template <typename Predicate>
bool WaitFor(DWORD timeoutMs, Predicate done) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!done()) {
    if (GetTickCount64() >= deadline) return done();
    Sleep(10);
  }
  return true;
}

// Chooses the menu item as a click does, and waits until it reads the other text.
void ChooseMenuItem() {
  const std::wstring before = MenuItemText();
  PostMessageA(DiagWindow(), WM_COMMAND, MAKEWPARAM(1, 0), 0);
  ASSERT_TRUE(WaitFor(2000, [&] { return MenuItemText() != before; }));
}

// One DiagPrintf("%s", text) on a thread of its own, as the link's exchange thread calls it,
// or one DiagNote, as the program's window thread calls it.
class Caller {
 public:
  enum Call { kPrintf, kNote };
  explicit Caller(std::string text, Call call = kPrintf) : text_(std::move(text)), call_(call) {
    thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
  }
  ~Caller() {
    // A caller still held after a failed check is left behind rather than waited for.
    if (Returned(10000)) CloseHandle(thread_);
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  // True when the call has returned within the time.
  bool Returned(DWORD ms) const { return WaitForSingleObject(thread_, ms) == WAIT_OBJECT_0; }
  int result() const { return result_; }

 private:
  static DWORD WINAPI Run(LPVOID self) {
    auto* caller = static_cast<Caller*>(self);
    const char* text = caller->text_.c_str();
    caller->result_ = caller->call_ == kNote ? DiagNote("%s", text) : DiagPrintf("%s", text);
    return 0;
  }
  std::string text_;
  Call call_;
  int result_ = -2;
  HANDLE thread_;
};

BOOL CALLBACK FindBox(HWND window, LPARAM found) {
  char className[16] = "";
  GetClassNameA(window, className, sizeof className);
  if (std::strcmp(className, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// A message box that the window's thread shows.
HWND WindowThreadBox() {
  HWND box = nullptr;
  EnumThreadWindows(GetWindowThreadProcessId(DiagWindow(), nullptr), FindBox, reinterpret_cast<LPARAM>(&box));
  return box;
}

ULONGLONG ProcessCpuMs() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto ms = [](const FILETIME& t) { return ((ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 10000; };
  return ms(kernel) + ms(user);
}

TEST(DiagWindowTest, FirstCallOpensTheWindowOnAThreadOfItsOwn) {
  ASSERT_EQ(DiagWindow(), nullptr);
  EXPECT_EQ(DiagPrintf("Write  "), 7);
  const HWND window = DiagWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(TextOf(window), L"Out of diag_window_e2e.exe");
  EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
  EXPECT_EQ(GetWindowLongA(window, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  EXPECT_EQ(GetMenuItemCount(GetMenu(window)), 1);
  EXPECT_EQ(MenuItemText(), L"&Stop");

  const HWND edit = LogEdit();
  ASSERT_NE(edit, nullptr);
  char className[16] = "";
  GetClassNameA(edit, className, sizeof className);
  EXPECT_STREQ(className, "Edit");
  const auto style = static_cast<DWORD>(GetWindowLongA(edit, GWL_STYLE));
  EXPECT_EQ(style & (WS_CHILD | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE), WS_CHILD | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE);
  EXPECT_EQ(style & ES_READONLY, 0u);
  EXPECT_NE(GetWindowLongA(edit, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
  EXPECT_EQ(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0), 0xFFFFF);
  RECT client, editRect;  // the edit control fills the client area
  GetClientRect(window, &client);
  GetWindowRect(edit, &editRect);
  EXPECT_GT(client.right, 0);
  EXPECT_EQ(editRect.right - editRect.left, client.right);
  EXPECT_EQ(editRect.bottom - editRect.top, client.bottom);
  EXPECT_EQ(SendMessageA(edit, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(GetStockObject(SYSTEM_FONT)));
  EXPECT_EQ(LogText(), L"Write  ");
}

TEST(DiagWindowTest, LineEndsAreConvertedAndTheTextAppended) {
  EXPECT_EQ(DiagPrintf("~#a\nb"), 3);
  EXPECT_EQ(LogText(), L"a\r\nb");
  EXPECT_EQ(DiagPrintf("c"), 1);  // the append position grew by four
  EXPECT_EQ(LogText(), L"a\r\nbc");
  EXPECT_EQ(DiagPrintf("%s", ""), 0);
  EXPECT_EQ(LogText(), L"a\r\nbc");
  EXPECT_EQ(DiagPrintf("~#%s", "Read   comok\r"), 13);
  EXPECT_EQ(LogText(), L"Read   comok\r");
}

// Traffic bytes show as their Windows-1251 characters: 0xFF is "я", 0x9A "љ".
TEST(DiagWindowTest, TrafficPrintsUnchanged) {
  EXPECT_EQ(DiagPrintf("~#%s", "Write  %s%n%d\xFF\xFF\x9A"), 16);
  EXPECT_EQ(LogText(), L"Write  %s%n%d\u044F\u044F\u0459");
}

TEST(DiagWindowTest, LongTextIsCutToTheBuffer) {
  const std::string letters(5000, 'q');
  EXPECT_EQ(DiagPrintf("~#%s", letters.c_str()), 1023);
  EXPECT_EQ(LogText(), std::wstring(1023, L'q'));
  const std::string feeds(3000, '\n');
  EXPECT_EQ(DiagPrintf("~#%s", feeds.c_str()), 511);
  EXPECT_EQ(LogText().size(), 1022u);
}

// The exchange thread of every link is a new thread; the window stays with them all.
TEST(DiagWindowTest, TheWindowOutlivesTheThreadsThatWrite) {
  EXPECT_EQ(DiagPrintf("~#"), 0);
  for (int link = 0; link < 3; ++link) {
    Caller caller("Write  connect\n");
    ASSERT_TRUE(caller.Returned(3000));
    EXPECT_EQ(caller.result(), 15);
  }
  ASSERT_NE(DiagWindow(), nullptr);
  EXPECT_EQ(LogText(), L"Write  connect\r\nWrite  connect\r\nWrite  connect\r\n");
}

TEST(DiagWindowTest, PauseHoldsTheCallerAndTheWindowStillAnswers) {
  ChooseMenuItem();
  EXPECT_EQ(MenuItemText(), L"&Start");
  {
    Caller caller("Read   \x05\n");
    EXPECT_FALSE(caller.Returned(500));
    // The text is shown before the caller holds; the window answers at once meanwhile.
    const ULONGLONG asked = GetTickCount64();
    EXPECT_EQ(LogText().substr(LogText().size() - 10), L"Read   \x05\r\n");
    EXPECT_LT(GetTickCount64() - asked, 200u);
    const ULONGLONG cpuBefore = ProcessCpuMs();
    Sleep(3000);
    const ULONGLONG cpu = ProcessCpuMs() - cpuBefore;
    std::printf("process CPU time while paused: %llu ms in 3000 ms\n", cpu);
    EXPECT_FALSE(caller.Returned(0));
    ChooseMenuItem();
    EXPECT_EQ(MenuItemText(), L"&Stop");
    ASSERT_TRUE(caller.Returned(2000));
    EXPECT_EQ(caller.result(), 9);
  }
  // Running again: calls return at once.
  Caller next("Write  rest\n");
  EXPECT_TRUE(next.Returned(2000));
}

// The window thread's own lines are shown at once and never hold it: a paused trace holds
// the link's threads only, never the window that must answer.
TEST(DiagWindowTest, ANoteWhilePausedIsShownAndDoesNotHoldItsCaller) {
  ChooseMenuItem();
  ASSERT_EQ(MenuItemText(), L"&Start");
  Caller note("DFU: note\n", Caller::kNote);
  EXPECT_TRUE(note.Returned(2000));
  EXPECT_EQ(note.result(), 10);
  EXPECT_EQ(LogText().substr(LogText().size() - 11), L"DFU: note\r\n");
  ChooseMenuItem();
  EXPECT_EQ(MenuItemText(), L"&Stop");
}

TEST(DiagWindowTest, FullLogShowsItsBoxAndRestartsWithTheTextThatOverflowed) {
  EXPECT_EQ(DiagPrintf("~#%s", std::string(40, 'a').c_str()), 40);
  SendMessageA(LogEdit(), EM_SETLIMITTEXT, 60, 0);
  {
    Caller caller("Write  whmi-wri 4096,115200,0\n");
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor(3000, [&] { return (box = WindowThreadBox()) != nullptr; }));
    EXPECT_EQ(TextOf(GetDlgItem(box, 0xFFFF)), OVERFLOW_TEXT);
    EXPECT_EQ(TextOf(box), L"diag_window_e2e.exe");
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
    EXPECT_FALSE(caller.Returned(300));  // the caller waits for the box
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_TRUE(caller.Returned(3000));
    EXPECT_EQ(caller.result(), 30);
  }
  EXPECT_EQ(LogText(), L"Write  whmi-wri 4096,115200,0\r\n");
  EXPECT_EQ(DiagPrintf("Read   comok"), 12);
  EXPECT_EQ(LogText(), L"Write  whmi-wri 4096,115200,0\r\nRead   comok");
  SendMessageA(LogEdit(), EM_SETLIMITTEXT, 0xFFFFF, 0);
}

// The log is not read-only: a user who types it full gets the box too, and an empty log.
TEST(DiagWindowTest, LogTypedFullIsRestartedEmpty) {
  EXPECT_EQ(DiagPrintf("~#%s", "typed"), 5);
  SendMessageA(LogEdit(), EM_SETLIMITTEXT, 5, 0);
  PostMessageA(LogEdit(), WM_CHAR, 'x', 0);
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor(3000, [&] { return (box = WindowThreadBox()) != nullptr; }));
  EXPECT_EQ(TextOf(GetDlgItem(box, 0xFFFF)), OVERFLOW_TEXT);
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ASSERT_TRUE(WaitFor(3000, [&] { return WindowThreadBox() == nullptr; }));
  EXPECT_EQ(LogText(), L"");
  SendMessageA(LogEdit(), EM_SETLIMITTEXT, 0xFFFFF, 0);
  EXPECT_EQ(DiagPrintf("after"), 5);
  EXPECT_EQ(LogText(), L"after");
}

TEST(DiagWindowTest, ClosingAPausedWindowReleasesTheCallerAndEndsTheTrace) {
  ChooseMenuItem();
  {
    Caller caller("Write  held\n");
    EXPECT_FALSE(caller.Returned(500));
    PostMessageA(DiagWindow(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(caller.Returned(3000));
    EXPECT_EQ(caller.result(), 12);
  }
  EXPECT_TRUE(WaitFor(2000, [] { return DiagWindow() == nullptr; }));
  for (const char* text : {"Write  ", "~#again", "\n"}) {
    EXPECT_EQ(DiagPrintf("%s", text), -1);
  }
  Sleep(300);
  EXPECT_EQ(DiagWindow(), nullptr);
}

// Run alone (its own process): an edit control that is gone ends the trace with its window.
TEST(DiagEditLost, TheWindowGoesAndCallsFindNoWindow) {
  EXPECT_EQ(DiagPrintf("first"), 5);
  ASSERT_NE(LogEdit(), nullptr);
  PostMessageA(LogEdit(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitFor(2000, [] { return LogEdit() == nullptr; }));
  PostMessageA(DiagWindow(), WM_MOUSEMOVE, 0, 0);  // any message the window gets next
  // Wine takes a few seconds to destroy a window that was mapped only just now.
  EXPECT_TRUE(WaitFor(8000, [] { return DiagWindow() == nullptr; }));
  EXPECT_EQ(DiagPrintf("second"), -1);
}

}  // namespace
