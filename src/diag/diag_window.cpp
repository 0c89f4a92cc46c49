// The diagnostic output window: a plain log of the serial traffic, with one menu item that
// pauses the traced thread.
//
// The window runs on a thread of its own, started by the first call. The traced thread (the
// link's exchange thread, a new one for every link) hands each text over and, while output is
// paused, waits for it to be resumed. So the window answers at once while the traced thread
// holds or waits for the instrument, costs nothing while idle, and outlives every link: all
// uploads of a run are traced in the same window. The window is a Unicode one: the Windows-1251
// texts are shown as UTF-16, right whatever the system's ANSI code page.
#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

#include "diag/diag_output.h"
#include "diag/diag_text.h"
#include "text/cp1251_unicode.h"
#include "text/window_text.h"

namespace {

constexpr const wchar_t CLASS_NAME[] = L"CSFormatedOut32";
constexpr UINT PAUSE_ITEM = 1;
constexpr int EDIT_ID = 32336;
constexpr WPARAM LOG_LIMIT = 0xFFFFF;  // characters
constexpr DWORD MODULE_PATH_CHARS = DIAG_TITLE_SIZE - DIAG_TITLE_HEAD_CHARS;
constexpr const char OVERFLOW_TEXT[] = "Out Buffer FULL\nand MUST CLEAR!";

// Private messages of the window. WM_DIAG_APPEND (wParam: clear the log first) is sent by a
// caller and appends the text buffer; WM_DIAG_OVERFLOW restarts a log that the user filled;
// WM_DIAG_END destroys a window that lost its edit control.
constexpr UINT WM_DIAG_APPEND = WM_APP + 1;
constexpr UINT WM_DIAG_OVERFLOW = WM_APP + 2;
constexpr UINT WM_DIAG_END = WM_APP + 3;

struct DiagWindowState {
  HINSTANCE instance;
  std::atomic<HWND> window;  // none before creation and once destroyed; read by callers
  std::atomic<HWND> edit;
  HMENU menu;
  bool creationTried;  // callers, under the callers' lock
  int created;         // the window thread's creation result, read once ready is set
  HANDLE ready;        // the creation attempt is over
  HANDLE running;      // manual reset: set while output runs and once the window is gone
  std::mutex callers;  // one caller at a time formats and hands over its text
  // The text of the current call, after the line-end conversion. Written by a caller under
  // the callers' lock; read by the window thread only while that caller waits for its append.
  char text[DIAG_TEXT_SIZE];
  std::size_t textLength;
  // The window thread's own.
  char title[DIAG_TITLE_SIZE];
  int paused;
  int appendPosition;  // characters
  bool appending;      // inside an append
  bool overflowed;     // the log refused text
};

DiagWindowState g_diag{};

void ToggleDiagPause() {
  const HWND window = g_diag.window;
  ModifyMenuW(g_diag.menu, PAUSE_ITEM, MF_BYCOMMAND | MF_STRING, PAUSE_ITEM, g_diag.paused ? L"&Stop" : L"&Start");
  DrawMenuBar(window);
  SetFocus(g_diag.edit);
  g_diag.paused = !g_diag.paused;
  if (g_diag.paused) {
    ResetEvent(g_diag.running);
  } else {
    SetEvent(g_diag.running);
  }
}

// The log is full: tell the user, then start the log again with the given text. The box has
// no owner, so the window stays usable meanwhile (and may be closed).
void RestartFullLog(const char* text, std::size_t length) {
  g_diag.overflowed = false;
  MessageBoxW(nullptr, WidenCp1251(OVERFLOW_TEXT).c_str(), WidenCp1251(g_diag.title + DIAG_TITLE_HEAD_CHARS).c_str(),
              MB_OK | MB_ICONERROR);
  const HWND edit = g_diag.edit;
  if (edit != nullptr) {
    SetWindowText1251(edit, text);
    g_diag.appendPosition = static_cast<int>(length);
  }
}

// Appends the text buffer at the append position. The caller waits meanwhile, also through
// the box of a full log.
void AppendText(bool clear) {
  const HWND edit = g_diag.edit;
  if (edit == nullptr) {
    return;
  }
  if (clear) {
    g_diag.appendPosition = 0;
    SetWindowTextW(edit, L"");
  }
  g_diag.appending = true;
  const auto position = static_cast<WPARAM>(g_diag.appendPosition);
  // One UTF-16 unit for every Windows-1251 byte: the position counts either.
  const std::wstring text = WidenCp1251(g_diag.text);
  SendMessageW(edit, EM_SETSEL, position, static_cast<LPARAM>(position));
  SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  g_diag.appendPosition += static_cast<int>(text.size());
  g_diag.appending = false;
  // The edit control reports a full log before it has inserted what fits: the log is
  // restarted only once the insertion is over.
  if (g_diag.overflowed) {
    RestartFullLog(g_diag.text, g_diag.textLength);
  }
}

void OnCreate(HWND window) {
  const HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE,
                                    0, 0, 0, 0, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(EDIT_ID)),
                                    g_diag.instance, nullptr);
  if (edit == nullptr) {
    return;
  }
  g_diag.edit = edit;
  SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(SYSTEM_FONT)), TRUE);
  ShowWindow(edit, SW_SHOW);
  SendMessageW(edit, EM_LIMITTEXT, LOG_LIMIT, 0);
}

void OnDestroy() {
  g_diag.window = nullptr;
  g_diag.edit = nullptr;
  SetEvent(g_diag.running);  // a paused caller goes on
  PostQuitMessage(0);        // ends the window's thread, nothing else
}

LRESULT CALLBACK DiagWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      OnCreate(window);
      return 0;
    case WM_SIZE: {
      const HWND edit = g_diag.edit;
      if (edit != nullptr) {
        MoveWindow(edit, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      }
      return 0;
    }
    case WM_COMMAND:
      if (HIWORD(wParam) == EN_MAXTEXT && LOWORD(wParam) == EDIT_ID) {
        g_diag.overflowed = true;
        if (!g_diag.appending) {
          PostMessageW(window, WM_DIAG_OVERFLOW, 0, 0);  // filled by the user, not by a trace
        }
        return 0;
      }
      if (LOWORD(wParam) == PAUSE_ITEM && lParam == 0) {
        ToggleDiagPause();
        return 0;
      }
      return DefWindowProcW(window, message, wParam, lParam);
    case WM_DIAG_APPEND:
      AppendText(wParam != 0);
      return 0;
    case WM_DIAG_END:
      DestroyWindow(window);
      return 0;
    case WM_DIAG_OVERFLOW:
      if (g_diag.overflowed) {
        RestartFullLog("", 0);
      }
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return DefWindowProcW(window, message, wParam, lParam);
    default: {
      // The edit control is gone: the trace ends at once, and the window goes as soon as
      // the message at hand is done (destroying it in the middle of, say, its painting is
      // not safe).
      const HWND edit = g_diag.edit;
      if (g_diag.window != nullptr && (edit == nullptr || !IsWindow(edit))) {
        g_diag.window = nullptr;
        PostMessageW(window, WM_DIAG_END, 0, 0);
      }
      return DefWindowProcW(window, message, wParam, lParam);
    }
  }
}

int CreateDiagWindow() {
  g_diag.instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DiagWindowProc;
  windowClass.hInstance = g_diag.instance;
  windowClass.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));    // IDI_APPLICATION
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszClassName = CLASS_NAME;
  if (RegisterClassW(&windowClass) == 0) {
    return 0;
  }
  // The title names the program's file in Windows-1251, as every text of the window; a
  // letter that the code page lacks shows as '?'.
  wchar_t path[MODULE_PATH_CHARS] = {};
  GetModuleFileNameW(nullptr, path, MODULE_PATH_CHARS);
  std::string narrowPath;
  NarrowToCp1251(path, narrowPath);
  BuildDiagTitle(narrowPath.c_str(), g_diag.title, sizeof g_diag.title);
  g_diag.menu = CreateMenu();
  AppendMenuW(g_diag.menu, MF_STRING, PAUSE_ITEM, L"&Stop");
  const HWND window = CreateWindowExW(0, CLASS_NAME, WidenCp1251(g_diag.title).c_str(), WS_OVERLAPPEDWINDOW,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, g_diag.menu,
                                      g_diag.instance, nullptr);
  if (window == nullptr) {
    DestroyMenu(g_diag.menu);
    return 0;
  }
  g_diag.window = window;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  return 1;
}

// Dispatches what waits in the calling thread's queue: 1 once it is empty, 0 when the next
// message is WM_QUIT (which stays in the queue).
int PumpPendingMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) {
    if (message.message == WM_QUIT) {
      return 0;
    }
    GetMessageW(&message, nullptr, 0, 0);
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 1;
}

DWORD WINAPI RunDiagWindow(LPVOID) {
  g_diag.created = CreateDiagWindow();
  SetEvent(g_diag.ready);
  if (g_diag.created == 1) {
    // Sleeps until the next message comes: nothing runs while the window is idle.
    while (PumpPendingMessages() == 1) {
      WaitMessage();
    }
  }
  return 0;
}

// Starts the window's thread and waits for its creation attempt; true when the window exists.
bool StartDiagWindow() {
  g_diag.running = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  g_diag.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (g_diag.running == nullptr || g_diag.ready == nullptr) {
    return false;
  }
  const HANDLE thread = CreateThread(nullptr, 0, RunDiagWindow, nullptr, 0, nullptr);
  if (thread == nullptr) {
    return false;
  }
  const HANDLE ends[2] = {g_diag.ready, thread};
  WaitForMultipleObjects(2, ends, FALSE, INFINITE);
  CloseHandle(thread);
  return WaitForSingleObject(g_diag.ready, 0) == WAIT_OBJECT_0 && g_diag.created == 1;
}

}  // namespace

namespace {

// Formats and appends one text; a held caller then waits while output is paused.
int AppendFormatted(bool holdWhilePaused, const char* format, va_list args) {
  std::unique_lock<std::mutex> lock(g_diag.callers);
  if (!g_diag.creationTried) {
    g_diag.creationTried = true;
    const HWND focus = GetFocus();
    const bool created = StartDiagWindow();
    SetFocus(focus);
    if (!created) {
      return -1;
    }
  }
  const HWND window = g_diag.window;
  if (window == nullptr || g_diag.edit == nullptr) {
    return -1;
  }
  bool clear = false;
  format = SkipClearMarker(format, &clear);
  const DiagText text = FormatDiagText(g_diag.text, sizeof g_diag.text, format, args);
  g_diag.textLength = text.converted;
  SendMessageW(window, WM_DIAG_APPEND, clear ? 1 : 0, 0);
  lock.unlock();
  if (holdWhilePaused) {
    // Paused: the caller holds here until output is resumed or the window is closed.
    WaitForSingleObject(g_diag.running, INFINITE);
  }
  return text.produced;
}

}  // namespace

int DiagPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int produced = AppendFormatted(true, format, args);
  va_end(args);
  return produced;
}

int DiagNote(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int produced = AppendFormatted(false, format, args);
  va_end(args);
  return produced;
}
