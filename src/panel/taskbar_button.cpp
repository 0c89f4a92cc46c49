// The taskbar button through the shell's ITaskbarList3, made once the shell says the button is
// there: a call made before that is refused by the shell, and a button made anew after
// Explorer restarts shows nothing of what the old one showed.
#include "panel/taskbar_button.h"

#include <shobjidl.h>

#include "panel/workflow_state.h"

namespace {
// The shell's taskbar list object.
constexpr CLSID kTaskbarList = {0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};

// Owned here: the object, and what the button follows and shows.
struct TaskbarButton {
  UINT createdMessage = 0;
  ITaskbarList3* list = nullptr;
  HWND window = nullptr;
  bool comStarted = false;
  bool (*updateUnderWay)() = nullptr;
  FlashCall flash = FlashWindowEx;
  int share = 0;
  BoxMeaning box = BoxMeaning::Plain;
  ButtonView shown{ButtonState::None, 0};
};
TaskbarButton g_button;

void Show() {
  if (g_button.list == nullptr) return;
  const bool underWay = g_button.updateUnderWay != nullptr && g_button.updateUnderWay();
  const ButtonView view = DecideButton(underWay, g_button.share, g_button.box);
  if (view == g_button.shown) return;
  // The state first: a value given while the button shows no progress would turn it normal.
  HRESULT result = S_OK;
  if (view.state != g_button.shown.state) {
    result = g_button.list->SetProgressState(g_button.window, static_cast<TBPFLAG>(view.state));
  }
  if (SUCCEEDED(result) && view.state != ButtonState::None) {
    result = g_button.list->SetProgressValue(g_button.window, static_cast<ULONGLONG>(view.completed),
                                             static_cast<ULONGLONG>(kButtonTotal));
  }
  // What the shell refused is tried again at the next change.
  if (SUCCEEDED(result)) g_button.shown = view;
}

void LetGo() {
  if (g_button.list != nullptr) g_button.list->Release();
  g_button.list = nullptr;
  g_button.shown = ButtonView{ButtonState::None, 0};
}
}  // namespace

UINT ExpectTaskbarButton(HWND window) {
  if (g_button.createdMessage == 0) g_button.createdMessage = RegisterWindowMessageW(L"TaskbarButtonCreated");
  ChangeWindowMessageFilterEx(window, g_button.createdMessage, MSGFLT_ALLOW, nullptr);
  return g_button.createdMessage;
}

void TaskbarButtonCreated(HWND window) {
  LetGo();
  g_button.window = window;
  if (!g_button.comStarted) {
    // RPC_E_CHANGED_MODE: COM is there all the same, but this thread must not end it.
    g_button.comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  }
  ITaskbarList3* list = nullptr;
  if (FAILED(CoCreateInstance(kTaskbarList, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITaskbarList3),
                              reinterpret_cast<void**>(&list)))) {
    return;
  }
  if (FAILED(list->HrInit())) {
    list->Release();
    return;
  }
  g_button.list = list;
  Show();
}

void TaskbarFollowUpdates(bool (*updateUnderWay)()) { g_button.updateUnderWay = updateUnderWay; }
void TaskbarLookAgain() { Show(); }

void TaskbarFollowBar(int share) {
  g_button.share = share;
  Show();
}

BoxMeaning TaskbarBoxComes(BoxMeaning meaning) {
  const BoxMeaning previous = g_button.box;
  g_button.box = meaning;
  Show();
  return previous;
}

void TaskbarBoxAnswered(BoxMeaning previous) {
  g_button.box = previous;
  Show();
}

namespace {
// The window at the head of the owners of `window`'s top-level window: the program's window for
// any box or dialog it owns, however it is styled (GA_ROOTOWNER follows a popup's owner only).
HWND FirstOwner(HWND window) {
  HWND top = GetAncestor(window, GA_ROOT);
  for (HWND owner = GetWindow(top, GW_OWNER); owner != nullptr; owner = GetWindow(top, GW_OWNER)) top = owner;
  return top;
}
}  // namespace

void AskForTheTechnician() {
  const HWND window = g_shell.MainWindow;
  if (window == nullptr || !IsWindowVisible(window)) return;
  const HWND front = GetForegroundWindow();
  if (front != nullptr && FirstOwner(front) == window) return;
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = window;
  flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
  g_button.flash(&flash);
}

void UseFlashCall(FlashCall call) { g_button.flash = call; }

// The window is hidden by now, and its button gone with whatever it showed: nothing is set on it.
void ReleaseTaskbarButton() {
  LetGo();
  if (g_button.comStarted) CoUninitialize();
  g_button.comStarted = false;
}
