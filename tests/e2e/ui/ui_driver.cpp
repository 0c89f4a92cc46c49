// Drives the loader's window as a person would, from another process in the same Wine
// prefix: finds MainWindow, reads and checks controls, presses buttons, answers message
// boxes and the file-open dialog.
//
// One driver serves every step of a run: it reads requests from its standard input, one a
// line, and answers each on its standard output (a Wine start costs far more than a step):
//
//   request:  ID <US> COMMAND <US> ARG ... [<US> ; <US> COMMAND <US> ARG ...]... <LF>
//   answer:   what the commands print, one line each, then <RS> ID <SP> STATUS <LF>
//
// <US> is 0x1F and <RS> 0x1E; in a field, a backslash, a line feed and a carriage return
// stand as \\, \n and \r. Commands run in order; the first failing one prints "FAIL: ..."
// and ends its request with status 1, the others status 0. The driver ends at the end of its
// input, or after answering the command "end". Everything is read and compared as UTF-16: the requests are UTF-8, window texts are
// read through the wide functions, whatever the ANSI code page of the driver or of the
// loader; so a text can never match because both sides share a wrong code page. Everything
// printed is UTF-8, with line breaks shown as \r and \n. By hand:
//
//   printf '1\x1ftitle\n' | wine ui_driver.exe
#include <windows.h>
#include <commctrl.h>
#include <psapi.h>
#include <winternl.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr const wchar_t* MAIN_CLASS = L"RxM_FirmwareLoader class";
constexpr DWORD DEFAULT_WAIT_MS = 10000;
constexpr DWORD POLL_MS = 50;

using Text = std::wstring;
using Args = std::vector<Text>;

DWORD g_mark = 0;        // set by "mark"
bool g_ending = false;  // set by "end"

// What ends a request at its first failing command, its FAIL line printed.
struct StepFailed {};

std::string Utf8(const Text& text) {
  if (text.empty()) return std::string();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], bytes, nullptr, nullptr);
  return out;
}

void PrintLine(const Text& text) { std::printf("%s\n", Utf8(text).c_str()); }

[[noreturn]] void Fail(const Text& why) {
  PrintLine(L"FAIL: " + why);
  throw StepFailed{};
}

Text Decimal(long long value) { return std::to_wstring(value); }

int Number(const Text& text) { return static_cast<int>(std::wcstol(text.c_str(), nullptr, 0)); }

Text WindowText(HWND window) {
  wchar_t buffer[4096];
  buffer[0] = L'\0';
  SendMessageTimeoutW(window, WM_GETTEXT, sizeof buffer / sizeof buffer[0], reinterpret_cast<LPARAM>(buffer),
                      SMTO_ABORTIFHUNG, 5000, nullptr);
  return buffer;
}

// Escapes the line breaks so that texts print on one line and compare with "\n" forms.
Text Escaped(const Text& text) {
  Text out;
  for (wchar_t c : text) {
    if (c == L'\r') out += L"\\r";
    else if (c == L'\n') out += L"\\n";
    else out += c;
  }
  return out;
}

template <typename Predicate>
bool WaitFor(DWORD timeoutMs, Predicate ready) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (ready()) return true;
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(POLL_MS);
  }
}

// MainWindow once it is shown: before that it is still being created.
HWND VisibleMainWindow() {
  const HWND window = FindWindowW(MAIN_CLASS, nullptr);
  return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

HWND MainWindow() {
  HWND window = nullptr;
  if (!WaitFor(DEFAULT_WAIT_MS, [&] { return (window = VisibleMainWindow()) != nullptr; })) {
    Fail(L"MainWindow not found");
  }
  return window;
}

HWND Panel() {
  const HWND panel = FindWindowExW(MainWindow(), nullptr, reinterpret_cast<LPCWSTR>(32770), nullptr);
  if (panel == nullptr) Fail(L"the update panel is missing");
  return panel;
}

HWND ControlOf(const Text& id) {
  const HWND control = GetDlgItem(Panel(), Number(id));
  if (control == nullptr) Fail(L"no control " + id);
  return control;
}

struct BoxSearch {
  HWND owner;
  HWND found;
  bool messageBox;  // true: a message box (has the text control 0xFFFF); false: any dialog
};

bool IsDialogClass(HWND window) {
  wchar_t className[64];
  GetClassNameW(window, className, sizeof className / sizeof className[0]);
  return std::wcscmp(className, L"#32770") == 0;
}

BOOL CALLBACK FindOwnedDialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<BoxSearch*>(data);
  if (!IsDialogClass(window) || !IsWindowVisible(window)) return TRUE;
  if (GetAncestor(window, GA_ROOTOWNER) != search->owner && GetWindow(window, GW_OWNER) != search->owner) return TRUE;
  const bool hasText = GetDlgItem(window, 0xFFFF) != nullptr;
  if (hasText != search->messageBox) return TRUE;
  search->found = window;
  return FALSE;
}

HWND FindDialog(bool messageBox) {
  BoxSearch search{MainWindow(), nullptr, messageBox};
  EnumWindows(FindOwnedDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A message box of any program of the prefix, by its caption: for the boxes that another
// program (the installer) raises before it has a window of its own.
struct TitledBoxSearch {
  const Text* caption;
  HWND found;
};

BOOL CALLBACK FindTitledBox(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<TitledBoxSearch*>(data);
  if (!IsDialogClass(window) || !IsWindowVisible(window) || GetDlgItem(window, 0xFFFF) == nullptr) {
    return TRUE;
  }
  wchar_t caption[512] = L"";
  GetWindowTextW(window, caption, sizeof caption / sizeof caption[0]);
  if (*search->caption != caption) return TRUE;
  search->found = window;
  return FALSE;
}

HWND WaitTitledBox(const Text& caption, DWORD timeoutMs) {
  TitledBoxSearch search{&caption, nullptr};
  if (!WaitFor(timeoutMs, [&] {
        EnumWindows(FindTitledBox, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      })) {
    Fail(L"no message box titled \"" + caption + L"\" appeared");
  }
  return search.found;
}

HWND WaitDialog(bool messageBox, DWORD timeoutMs) {
  HWND dialog = nullptr;
  if (!WaitFor(timeoutMs, [&] { return (dialog = FindDialog(messageBox)) != nullptr; })) {
    Fail(messageBox ? L"no message box appeared" : L"no file dialog appeared");
  }
  return dialog;
}

void Expect(bool ok, const Text& what) {
  if (!ok) Fail(what);
}

void ExpectEqual(const Text& actual, const Text& expected, const Text& what) {
  if (actual != expected) Fail(what + L": expected \"" + Escaped(expected) + L"\", got \"" + Escaped(actual) + L"\"");
}

Text Arg(const Args& args, std::size_t index) {
  if (index >= args.size()) Fail(L"missing argument for " + args[0]);
  return args[index];
}

DWORD WaitArg(const Args& args, std::size_t index) {
  return index < args.size() ? static_cast<DWORD>(Number(args[index])) : DEFAULT_WAIT_MS;
}

void PrintRect(HWND window) {
  RECT r{};
  if (!GetWindowRect(window, &r)) Fail(L"GetWindowRect failed: " + Decimal(GetLastError()));

  std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
}

// The windows of one process, counted with their children (EnumWindows callbacks).
struct OwnedWindows {
  DWORD processId;
  unsigned long count;
};

BOOL CALLBACK CountChildWindow(HWND, LPARAM data) {
  ++reinterpret_cast<OwnedWindows*>(data)->count;
  return TRUE;
}

BOOL CALLBACK CountOwnedWindows(HWND window, LPARAM data) {
  auto* owned = reinterpret_cast<OwnedWindows*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == owned->processId) {
    ++owned->count;
    EnumChildWindows(window, CountChildWindow, data);
  }
  return TRUE;
}

void PressButton(HWND button, const Text& name) {
  Expect(IsWindowVisible(button) && IsWindowEnabled(button), L"cannot press " + name + L": hidden or disabled");
  PostMessageW(button, BM_CLICK, 0, 0);
}

// The open-file dialog: the file name goes into its name box, then Open is pressed.
void ChooseInFileDialog(HWND dialog, const Text& path) {
  HWND nameBox = GetDlgItem(dialog, 0x47C);  // the explorer dialog's file name combo box
  if (nameBox != nullptr) {
    HWND edit = FindWindowExW(nameBox, nullptr, L"Edit", nullptr);
    if (edit != nullptr) nameBox = edit;
  } else {
    nameBox = GetDlgItem(dialog, 0x480);
  }
  Expect(nameBox != nullptr, L"the file dialog has no name box");
  SendMessageW(nameBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

// The diagnostic output window of a run with "/l": found by its class, its log read whole.
constexpr const wchar_t* TRACE_CLASS = L"CSFormatedOut32";
constexpr int TRACE_LOG_ID = 32336;
constexpr UINT TRACE_MENU_ITEM = 1;

HWND TraceWindow() { return FindWindowW(TRACE_CLASS, nullptr); }

HWND WaitTraceWindow() {
  HWND window = nullptr;
  if (!WaitFor(DEFAULT_WAIT_MS, [&] { return (window = TraceWindow()) != nullptr; })) Fail(L"no trace window");
  return window;
}

// False while there is no trace window or it has no log yet (it is being created).
bool ReadTraceLog(Text& text) {
  const HWND log = GetDlgItem(TraceWindow(), TRACE_LOG_ID);
  if (log == nullptr) return false;
  DWORD_PTR length = 0;
  SendMessageTimeoutW(log, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length);
  text.assign(length + 1, L'\0');
  SendMessageTimeoutW(log, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_ABORTIFHUNG, 5000, nullptr);
  text.resize(std::wcslen(text.c_str()));
  return true;
}

Text TraceLog() {
  Text text;
  if (!WaitFor(DEFAULT_WAIT_MS, [&] { return ReadTraceLog(text); })) Fail(L"no trace window with its log");
  return text;
}

// The commands on the trace window; false for a command that is not one of them.
bool RunTraceCommand(const Args& a) {
  const Text& command = a[0];
  if (command == L"trace-log") {
    PrintLine(Escaped(TraceLog()));
  } else if (command == L"wait-trace") {  // wait-trace TEXT [ms]: the log comes to hold TEXT
    const Text wanted = Arg(a, 1);
    Text text;
    Expect(WaitFor(WaitArg(a, 2), [&] { return ReadTraceLog(text) && text.find(wanted) != Text::npos; }),
           L"the trace never showed \"" + Escaped(wanted) + L"\"");
  } else if (command == L"expect-trace-title") {
    ExpectEqual(WindowText(WaitTraceWindow()), Arg(a, 1), L"trace window title");
  } else if (command == L"trace-menu") {
    // Chooses the menu item as a click does. Under Wine another process cannot read a menu's
    // text, so "&Stop" and "&Start" show only in screenshots.
    PostMessageW(WaitTraceWindow(), WM_COMMAND, MAKEWPARAM(TRACE_MENU_ITEM, 0), 0);
  } else if (command == L"trace-close") {
    PostMessageW(WaitTraceWindow(), WM_CLOSE, 0, 0);
    Expect(WaitFor(DEFAULT_WAIT_MS, [] { return TraceWindow() == nullptr; }), L"the trace window did not close");
  } else if (command == L"expect-no-trace") {
    Expect(TraceWindow() == nullptr, L"there is a trace window");
  } else {
    return false;
  }
  return true;
}

// The ANSI code page of the loader's own process: GetACP run there by a thread of its own
// (kernel32 lies at the same address in every process of one width). That tells what code
// page the program really got, whatever the prefix or the driver's own locale.
UINT LoaderCodePage() {
  DWORD processId = 0;
  GetWindowThreadProcessId(MainWindow(), &processId);
  const HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                         PROCESS_VM_READ | PROCESS_VM_WRITE | SYNCHRONIZE,
                                     FALSE, processId);
  Expect(process != nullptr, L"cannot open the loader's process: error " + Decimal(GetLastError()));
  const auto getAcp = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetACP")));
  const HANDLE thread = CreateRemoteThread(process, nullptr, 0, getAcp, nullptr, 0, nullptr);
  Expect(thread != nullptr, L"cannot start a thread in the loader: error " + Decimal(GetLastError()));
  DWORD codePage = 0;
  const bool ended = WaitForSingleObject(thread, DEFAULT_WAIT_MS) == WAIT_OBJECT_0;
  const bool read = ended && GetExitCodeThread(thread, &codePage) != FALSE;
  CloseHandle(thread);
  CloseHandle(process);
  Expect(read, L"the loader's GetACP did not answer");
  return codePage;
}

// The start of a process's parameters (RTL_USER_PROCESS_PARAMETERS) up to its current
// directory, laid out alike for either width.
struct ProcessParametersHead {
  BYTE sizesAndFlags[16];
  PVOID consoleAndStandardHandles[5];  // console handle and flags, standard input, output, error
  UNICODE_STRING currentDirectory;
};

// The loader's current directory, read from its process parameters: what a file dialog that
// changes it leaves there, and what would hold a USB stick busy.
Text LoaderCurrentFolder() {
  DWORD processId = 0;
  GetWindowThreadProcessId(MainWindow(), &processId);
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
  Expect(process != nullptr, L"cannot open the loader's process: error " + Decimal(GetLastError()));
  PROCESS_BASIC_INFORMATION basic{};
  PEB peb{};
  ProcessParametersHead parameters{};
  bool read = NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) == 0 &&
              ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) &&
              ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr);
  Text folder(parameters.currentDirectory.Length / sizeof(wchar_t), L'\0');
  read = read && (folder.empty() || ReadProcessMemory(process, parameters.currentDirectory.Buffer, &folder[0],
                                                      parameters.currentDirectory.Length, nullptr));
  CloseHandle(process);
  Expect(read, L"cannot read the loader's current directory");
  return folder;
}

// The serial ports that the registry lists: these COM names and no other, in this order.
// The key is Wine's own (its mount manager makes it, volatile, once a server session has
// started its services): only its values are replaced.
void ListSerialPorts(const Args& a) {
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                                    KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, &key);
  Expect(opened == ERROR_SUCCESS, L"no key HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM: error " + Decimal(opened));
  LONG result = ERROR_SUCCESS;
  for (;;) {  // each value in turn is the first left
    wchar_t name[256];
    DWORD length = sizeof name / sizeof name[0];
    if (RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if ((result = RegDeleteValueW(key, name)) != ERROR_SUCCESS) break;
  }
  for (std::size_t i = 1; i < a.size() && result == ERROR_SUCCESS; ++i) {
    const Text name = L"\\Device\\SimSerial" + Decimal(static_cast<long long>(i - 1));
    result = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(a[i].c_str()),
                            static_cast<DWORD>((a[i].size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
  Expect(result == ERROR_SUCCESS, L"the serial-port list could not be written: error " + Decimal(result));
}

// set-registry-text HKLM|HKCU KEY NAME VALUE: a text value (NAME "" is the key's default), in the
// registry view of the driver's width, which is the loader's.
void SetRegistryText(const Args& a) {
  const HKEY root = Arg(a, 1) == L"HKCU" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  HKEY key = nullptr;
  LONG result = RegCreateKeyExW(root, Arg(a, 2).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (result == ERROR_SUCCESS) {
    const Text& name = Arg(a, 3);
    const Text& value = Arg(a, 4);
    result = RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  Expect(result == ERROR_SUCCESS, L"the registry value could not be written: error " + Decimal(result));
}

// A window of the driver's own, standing in for another program that the technician switched to.
HWND g_frontWindow = nullptr;

void BringOtherWindowToFront() {
  if (g_frontWindow == nullptr) {
    g_frontWindow = CreateWindowExW(0, L"STATIC", L"Another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 600, 400, 300,
                                    200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  Expect(g_frontWindow != nullptr, L"the other program's window could not be made");
  SetForegroundWindow(g_frontWindow);
  Expect(WaitFor(DEFAULT_WAIT_MS, [] { return GetForegroundWindow() == g_frontWindow; }),
         L"the other program's window did not come to the front");
}

void Run(const Args& a) {
  const Text& command = a[0];
  if (command == L"wait-window") {
    // A new program finds no other program's window that a scenario before it left in front.
    if (g_frontWindow != nullptr) DestroyWindow(g_frontWindow);
    g_frontWindow = nullptr;
    HWND window = nullptr;
    Expect(WaitFor(WaitArg(a, 1), [&] { return (window = VisibleMainWindow()) != nullptr; }),
           L"MainWindow did not appear");
  } else if (command == L"title") {
    PrintLine(WindowText(MainWindow()));
  } else if (command == L"expect-title") {
    ExpectEqual(WindowText(MainWindow()), Arg(a, 1), L"title");
  } else if (command == L"text") {
    PrintLine(Escaped(WindowText(ControlOf(Arg(a, 1)))));
  } else if (command == L"expect-text") {
    ExpectEqual(WindowText(ControlOf(Arg(a, 1))), Arg(a, 2), L"text of " + a[1]);
  } else if (command == L"wait-text") {
    const HWND control = ControlOf(Arg(a, 1));
    const Text expected = Arg(a, 2);
    if (!WaitFor(WaitArg(a, 3), [&] { return WindowText(control) == expected; })) {
      ExpectEqual(WindowText(control), expected, L"text of " + a[1] + L" in time");
    }
  } else if (command == L"expect-enabled") {
    const bool wanted = Number(Arg(a, 2)) != 0;
    Expect((IsWindowEnabled(ControlOf(a[1])) != FALSE) == wanted,
           L"control " + a[1] + (wanted ? L" should be enabled" : L" should be disabled"));
  } else if (command == L"wait-enabled") {
    const HWND control = ControlOf(Arg(a, 1));
    const bool wanted = Number(Arg(a, 2)) != 0;
    Expect(WaitFor(WaitArg(a, 3), [&] { return (IsWindowEnabled(control) != FALSE) == wanted; }),
           L"control " + a[1] + (wanted ? L" did not become enabled" : L" did not become disabled"));
  } else if (command == L"expect-visible") {
    const bool wanted = Number(Arg(a, 2)) != 0;
    Expect((IsWindowVisible(ControlOf(a[1])) != FALSE) == wanted,
           L"control " + a[1] + (wanted ? L" should be visible" : L" should be hidden"));
  } else if (command == L"click") {
    PressButton(ControlOf(Arg(a, 1)), L"control " + a[1]);
  } else if (command == L"select") {
    const HWND list = ControlOf(Arg(a, 1));
    Expect(IsWindowVisible(list) && IsWindowEnabled(list), L"cannot choose in list " + a[1]);
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(Number(Arg(a, 2))), 0);
    PostMessageW(Panel(), WM_COMMAND, MAKEWPARAM(Number(a[1]), CBN_SELENDOK), reinterpret_cast<LPARAM>(list));
  } else if (command == L"expect-list") {
    const HWND list = ControlOf(Arg(a, 1));
    const int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
    Expect(count == static_cast<int>(a.size()) - 2, L"list " + a[1] + L" has " + Decimal(count) + L" entries");
    for (int i = 0; i < count; ++i) {
      wchar_t item[256] = L"";
      if (SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) < 256) {
        SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
      }
      ExpectEqual(item, a[static_cast<std::size_t>(i) + 2], L"entry " + Decimal(i) + L" of list " + a[1]);
    }
  } else if (command == L"expect-selected") {
    const LRESULT selected = SendMessageW(ControlOf(Arg(a, 1)), CB_GETCURSEL, 0, 0);
    Expect(selected == Number(Arg(a, 2)), L"list " + a[1] + L" selects entry " + Decimal(selected));
  } else if (command == L"expect-box") {
    const HWND box = WaitDialog(true, WaitArg(a, 2));
    ExpectEqual(WindowText(GetDlgItem(box, 0xFFFF)), Arg(a, 1), L"message box text");
    ExpectEqual(WindowText(box), WindowText(MainWindow()), L"message box caption");
  } else if (command == L"box-centered") {
    // The box stands centred over MainWindow and its text is centred.
    const HWND box = WaitDialog(true, DEFAULT_WAIT_MS);
    RECT owner, r;
    GetWindowRect(MainWindow(), &owner);
    GetWindowRect(box, &r);
    const long dx = (owner.left + owner.right) - (r.left + r.right);
    const long dy = (owner.top + owner.bottom) - (r.top + r.bottom);
    Expect(dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2,
           L"message box is not centred over MainWindow (offset " + Decimal(dx) + L"," + Decimal(dy) + L")");
    const LONG style = GetWindowLongW(GetDlgItem(box, 0xFFFF), GWL_STYLE);
    Expect((style & SS_TYPEMASK) == SS_CENTER, L"message box text is not centred");
  } else if (command == L"answer-box" || command == L"answer-box-text") {
    // answer-box-text also prints the text of the box it answered: where two boxes stand at
    // once only the one on top can close, and which one that is may change between two steps.
    const HWND box = WaitDialog(true, DEFAULT_WAIT_MS);
    if (command == L"answer-box-text") PrintLine(Escaped(WindowText(GetDlgItem(box, 0xFFFF))));
    const HWND button = GetDlgItem(box, Number(Arg(a, 1)));
    Expect(button != nullptr, L"the message box has no button " + a[1]);
    PressButton(button, L"box button " + a[1]);
    Expect(WaitFor(DEFAULT_WAIT_MS, [&] { return !IsWindow(box); }), L"the message box did not close");
  } else if (command == L"expect-titled-box") {
    // expect-titled-box CAPTION TEXT [ms]: a box of any program, answered with its button ID
    // by answer-titled-box CAPTION ID.
    ExpectEqual(WindowText(GetDlgItem(WaitTitledBox(Arg(a, 1), WaitArg(a, 3)), 0xFFFF)), Arg(a, 2),
                L"message box text");
  } else if (command == L"answer-titled-box") {
    const HWND box = WaitTitledBox(Arg(a, 1), DEFAULT_WAIT_MS);
    const HWND button = GetDlgItem(box, Number(Arg(a, 2)));
    Expect(button != nullptr, L"the message box has no button " + a[2]);
    PressButton(button, L"box button " + a[2]);
    Expect(WaitFor(DEFAULT_WAIT_MS, [&] { return !IsWindow(box); }), L"the message box did not close");
  } else if (command == L"box-text") {
    // The text of the box on top, once one is open; for boxes whose order is not fixed.
    PrintLine(Escaped(WindowText(GetDlgItem(WaitDialog(true, WaitArg(a, 1)), 0xFFFF))));
  } else if (command == L"progress") {
    std::printf("%ld\n", static_cast<long>(SendMessageW(ControlOf(Arg(a, 1)), PBM_GETPOS, 0, 0)));
  } else if (command == L"has-box") {
    PrintLine(FindDialog(true) != nullptr ? L"1" : L"0");
  } else if (command == L"expect-no-box") {
    Sleep(static_cast<DWORD>(WaitArg(a, 1)));
    const HWND box = FindDialog(true);
    Expect(box == nullptr, L"unexpected message box: " + Escaped(box ? WindowText(GetDlgItem(box, 0xFFFF)) : L""));
  } else if (command == L"file-dialog") {
    const HWND dialog = WaitDialog(false, DEFAULT_WAIT_MS);
    if (Arg(a, 1) == L"cancel") {
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    } else {
      ChooseInFileDialog(dialog, Arg(a, 2));
    }
    Expect(WaitFor(DEFAULT_WAIT_MS, [&] { return !IsWindow(dialog); }), L"the file dialog did not close");
  } else if (command == L"expect-file-dialog-title") {
    ExpectEqual(WindowText(WaitDialog(false, DEFAULT_WAIT_MS)), Arg(a, 1), L"file dialog title");
  } else if (command == L"expect-loader-code-page") {
    // expect-loader-code-page N: the loader's process runs with ANSI code page N.
    const UINT codePage = LoaderCodePage();
    Expect(codePage == static_cast<UINT>(Number(Arg(a, 1))), L"the loader runs with code page " + Decimal(codePage));
  } else if (command == L"window-rect") {
    PrintRect(MainWindow());
  } else if (command == L"control-rect") {
    PrintRect(ControlOf(Arg(a, 1)));
  } else if (command == L"client-size") {
    RECT r;
    GetClientRect(MainWindow(), &r);
    std::printf("%ld %ld\n", r.right, r.bottom);
  } else if (command == L"panel-size") {
    RECT r;
    GetWindowRect(Panel(), &r);
    std::printf("%ld %ld\n", r.right - r.left, r.bottom - r.top);
  } else if (command == L"resize") {
    SetWindowPos(MainWindow(), nullptr, 0, 0, Number(Arg(a, 1)), Number(Arg(a, 2)), SWP_NOMOVE | SWP_NOZORDER);
  } else if (command == L"maximize") {
    PostMessageW(MainWindow(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    Sleep(500);
  } else if (command == L"minimize") {
    // As the caption's button does: the window's own system command.
    const HWND window = MainWindow();
    PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    Expect(WaitFor(DEFAULT_WAIT_MS, [&] { return IsIconic(window) != FALSE; }), L"MainWindow was not minimised");
  } else if (command == L"restore") {
    // As the taskbar does, also for a window that a box has disabled, which takes no system
    // command.
    const HWND window = MainWindow();
    ShowWindow(window, SW_RESTORE);
    Expect(WaitFor(DEFAULT_WAIT_MS, [&] { return IsIconic(window) == FALSE; }), L"MainWindow was not restored");
  } else if (command == L"answers") {
    // MainWindow handles a message within the time: its thread is not held.
    DWORD_PTR result = 0;
    Expect(SendMessageTimeoutW(MainWindow(), WM_NULL, 0, 0, SMTO_NORMAL, WaitArg(a, 1), &result) != 0,
           L"MainWindow did not answer in time");
  } else if (command == L"wait-restored") {
    // Waits, without touching it, until MainWindow is no longer minimised.
    const HWND window = MainWindow();
    Expect(WaitFor(WaitArg(a, 1), [&] { return IsIconic(window) == FALSE; }), L"MainWindow stayed minimised");
  } else if (command == L"box-rect") {
    PrintRect(WaitDialog(true, WaitArg(a, 1)));
  } else if (command == L"screen-rect") {
    // The whole desktop, every monitor: left top right bottom.
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    std::printf("%d %d %d %d\n", left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                top + GetSystemMetrics(SM_CYVIRTUALSCREEN));
  } else if (command == L"post") {
    PostMessageW(MainWindow(), static_cast<UINT>(Number(Arg(a, 1))), static_cast<WPARAM>(Number(Arg(a, 2))),
                 static_cast<LPARAM>(Number(Arg(a, 3))));
  } else if (command == L"send") {
    // send MSG WPARAM LPARAM: sends it and prints what the window answered.
    const LRESULT result = SendMessageW(MainWindow(), static_cast<UINT>(Number(Arg(a, 1))),
                                        static_cast<WPARAM>(Number(Arg(a, 2))), static_cast<LPARAM>(Number(Arg(a, 3))));
    std::printf("%ld\n", static_cast<long>(result));
  } else if (command == L"set-registry-text") {
    SetRegistryText(a);
  } else if (command == L"taskbar-button-created") {
    // What the shell sends once it has made the window's taskbar button, and again after
    // Explorer restarts (Wine's shell sends it to no window).
    PostMessageW(MainWindow(), RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
  } else if (command == L"other-window-in-front") {
    BringOtherWindowToFront();
  } else if (command == L"loader-in-front") {
    // As a click on the taskbar button does: the other program's window goes, the loader's
    // window (or the box it holds) comes to the front.
    if (g_frontWindow != nullptr) DestroyWindow(g_frontWindow);
    g_frontWindow = nullptr;
    const HWND window = MainWindow();
    SetForegroundWindow(window);
    Expect(WaitFor(DEFAULT_WAIT_MS, [&] { return GetAncestor(GetForegroundWindow(), GA_ROOTOWNER) == window; }),
           L"MainWindow did not come to the front");
  } else if (command == L"close") {
    PostMessageW(MainWindow(), WM_CLOSE, 0, 0);
  } else if (command == L"wait-gone") {
    Expect(WaitFor(WaitArg(a, 1), [] { return FindWindowW(MAIN_CLASS, nullptr) == nullptr; }),
           L"MainWindow is still there");
  } else if (command == L"process-stats") {
    // What the loader's process holds, for soak runs that look for growth: its handles, GDI
    // and USER objects and working set, as the system (here Wine) reports them.
    DWORD process_id = 0;
    GetWindowThreadProcessId(MainWindow(), &process_id);
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id);
    Expect(process != nullptr, L"cannot open the loader's process: error " + Decimal(GetLastError()));
    DWORD handles = 0;
    const bool counted = GetProcessHandleCount(process, &handles) != FALSE;
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    const bool measured = GetProcessMemoryInfo(process, &memory, sizeof memory) != FALSE;
    // Wine answers 0 for the handle and GUI object counts; the windows the process owns,
    // children included, are counted here as well, since a window is the USER object a
    // leak would most likely be.
    OwnedWindows windows{process_id, 0};
    EnumWindows(CountOwnedWindows, reinterpret_cast<LPARAM>(&windows));
    std::printf("handles=%s gdi=%lu user=%lu windows=%lu working_set_kib=%s\n",
                counted ? std::to_string(handles).c_str() : "?",
                static_cast<unsigned long>(GetGuiResources(process, GR_GDIOBJECTS)),
                static_cast<unsigned long>(GetGuiResources(process, GR_USEROBJECTS)), windows.count,
                measured ? std::to_string(memory.WorkingSetSize / 1024).c_str() : "?");
    CloseHandle(process);
  } else if (command == L"mark") {
    g_mark = GetTickCount();
  } else if (command == L"since-mark") {
    // Milliseconds since the last "mark", for benchmarks that time a stretch of steps.
    std::printf("%lu\n", static_cast<unsigned long>(GetTickCount() - g_mark));
  } else if (command == L"delete-file") {
    // Deletes a file as the program's own user would: it fails while a handle holds it open
    // without leave to delete. The second argument says whether it is expected to work.
    const bool wanted = Number(Arg(a, 2)) != 0;
    const bool deleted = DeleteFileW(Arg(a, 1).c_str()) != FALSE;
    const DWORD error = GetLastError();
    Expect(deleted == wanted,
           a[1] + (wanted ? L" could not be deleted: error " + Decimal(error) : Text(L" could be deleted")));
  } else if (command == L"loader-current-folder") {
    PrintLine(LoaderCurrentFolder());
  } else if (command == L"serial-ports") {
    ListSerialPorts(a);
  } else if (command == L"end") {
    g_ending = true;
  } else if (command == L"sleep") {
    Sleep(static_cast<DWORD>(Number(Arg(a, 1))));
  } else if (!RunTraceCommand(a)) {
    Fail(L"unknown command " + command);
  }
}

// One request's fields, unescaped and read as UTF-8; false for a line without an ID.
bool ParseRequest(const std::string& line, std::string& id, Args& fields) {
  std::vector<std::string> raw(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\x1f') {
      raw.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      const char next = line[++i];
      raw.back() += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      raw.back() += c;
    }
  }
  id = raw[0];
  fields.clear();
  for (std::size_t k = 1; k < raw.size(); ++k) {
    const std::string& field = raw[k];
    Text wide;
    if (!field.empty()) {
      const int length = MultiByteToWideChar(CP_UTF8, 0, field.data(), static_cast<int>(field.size()), nullptr, 0);
      wide.assign(static_cast<std::size_t>(length), L'\0');
      MultiByteToWideChar(CP_UTF8, 0, field.data(), static_cast<int>(field.size()), &wide[0], length);
    }
    fields.push_back(wide);
  }
  return !id.empty();
}

// Runs one request's commands in order, up to the first that fails; its status.
int RunRequest(const Args& fields) {
  try {
    Args command;
    for (std::size_t i = 0; i <= fields.size(); ++i) {
      if (i == fields.size() || fields[i] == L";") {
        if (!command.empty()) Run(command);
        command.clear();
      } else {
        command.push_back(fields[i]);
      }
    }
  } catch (const StepFailed&) {
    return 1;
  }
  return 0;
}

bool ReadLine(std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
  return c != EOF || !line.empty();
}
}  // namespace

int wmain(int, wchar_t**) {
  // Bytes as they are: no CR LF translation either way.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::string line, id;
  Args fields;
  while (!g_ending && ReadLine(line)) {
    if (!ParseRequest(line, id, fields)) continue;
    const int status = RunRequest(fields);
    std::printf("\x1e%s %d\n", id.c_str(), status);
    std::fflush(stdout);
  }
  return 0;
}
