// Process entry: title, command line, window class, MainWindow and the message loop.
#include <windows.h>
#include <commctrl.h>

#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "app/access_word_setting.h"
#include "app/command_line.h"
#include "app/main_window.h"
#include "app/one_copy.h"
#include "app/program_title.h"
#include "app/update_watch.h"
#include "panel/control_ids.h"
#include "panel/workflow_state.h"
#include "text/cp1251_unicode.h"

ShellState g_shell{};

namespace {
constexpr const wchar_t* MAIN_WINDOW_CLASS = L"RxM_FirmwareLoader class";

// Appends the program's own file version to the title. A program without a readable
// version resource keeps the plain name as its title.
void AppendOwnVersion() {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(g_shell.modulePath, &ignored);
  if (size == 0) return;
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(g_shell.modulePath, 0, size, block.data())) return;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) && info != nullptr &&
      length >= sizeof(VS_FIXEDFILEINFO)) {
    AppendVersion(g_shell.title, sizeof g_shell.title, info->dwFileVersionMS);
  }
}

// The command line in Windows-1251, as every text inside the program: its ANSI form (__argv)
// is in the system's code page, in which an access word with Cyrillic letters would never
// match on a Windows whose code page is not 1251. A character outside 1251 becomes '?'.
std::vector<std::string> CommandLine1251() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) {
    std::string argument;
    NarrowToCp1251(wide[i], argument);
    arguments.push_back(argument);
  }
  LocalFree(wide);
  return arguments;
}

void ReadCommandLine(const std::vector<std::string>& arguments) {
  const AccessWordDigest word{ACCESS_WORD_SALT, ACCESS_WORD_DIGEST};
  Switches switches{0, 0};
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  ApplySwitches(static_cast<int>(argv.size()), argv.data(), word, switches);
  g_shell.LinkTrace = switches.LinkTrace;
  g_shell.MasterMode = switches.MasterMode;
}

void RegisterMainWindowClass(HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_PROGRAM));
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszClassName = MAIN_WINDOW_CLASS;
  RegisterClassExW(&windowClass);
}

void InitCommonControlClasses() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES | ICC_USEREX_CLASSES | ICC_COOL_CLASSES | ICC_STANDARD_CLASSES;
  InitCommonControlsEx(&controls);
}
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  // A second start brings the running copy to the front and ends before it reads anything.
  if (!TakeOnlyCopy(MAIN_WINDOW_CLASS)) return 0;
  const std::vector<std::string> arguments = CommandLine1251();
  ProgramNameFromPath(arguments.empty() ? "" : arguments[0].c_str(), g_shell.title, sizeof g_shell.title);
  GetModuleFileNameW(instance, g_shell.modulePath, static_cast<DWORD>(std::size(g_shell.modulePath)));
  AppendOwnVersion();
  ReadCommandLine(arguments);
  g_shell.instance = instance;
  RegisterMainWindowClass(instance);
  InitCommonControlClasses();

  const HWND window = CreateWindowExW(0, MAIN_WINDOW_CLASS, WidenCp1251(g_shell.title).c_str(), WS_OVERLAPPEDWINDOW,
                                      CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 0;
  ShowWindow(window, showCommand);
  UpdateWindow(window);
  FollowUpdates();

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (g_shell.UpdatePanel != nullptr && IsDialogMessageW(g_shell.UpdatePanel, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  DeletePanelFonts();
  return static_cast<int>(message.wParam);
}
