// The routines through which every subsystem talks to the user: centred boxes, the
// instruction pane, the progress report and the file chooser.
#include "app/panel_helpers.h"

#include <commctrl.h>
#include <commdlg.h>

#include "app/control_ids.h"
#include "app/private_messages.h"
#include "app/workflow_state.h"
#include "firmware/firmware_files.h"

namespace {
// Owner that CenteringHook measures against. Null until the first CenteredMessageBox call, and the
// hook moves nothing while it is null.
HWND boxOwner = nullptr;
// Phase carried from one ReportProgress call to the next, so that DecideProgress can tell a phase
// change from another report within the same phase.
int lastProgressPhase = 0;

// The box being centred. Some message box implementations (Wine's) size and place the box
// themselves after its creation; when it is activated it is centred again with its final size.
HWND centredBox = nullptr;

// Works in screen coordinates. An owner from 100 to 900 and a box 300 wide give (100 + 900 - 300)
// / 2 = 350, which leaves 250 on either side.
POINT CentreOverOwner(int width, int height) {
  RECT owner;
  GetWindowRect(boxOwner, &owner);
  return POINT{(owner.left + owner.right - width) / 2, (owner.top + owner.bottom - height) / 2};
}

LRESULT CALLBACK CenteringHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    // The creation data may be changed in place here, before the window exists, so the box appears
    // already centred instead of jumping there.
    CREATESTRUCTA* create = reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs;
    // The hook sees every window the thread creates while the box is up, the box's own buttons
    // included; only a window owned by MainWindow is moved.
    if (boxOwner != nullptr && create->hwndParent == boxOwner) {
      const POINT place = CentreOverOwner(create->cx, create->cy);
      create->x = place.x;
      create->y = place.y;
      centredBox = reinterpret_cast<HWND>(wParam);
    }
  } else if (code == HCBT_ACTIVATE && reinterpret_cast<HWND>(wParam) == centredBox) {
    RECT box;
    GetWindowRect(centredBox, &box);
    const POINT place = CentreOverOwner(box.right - box.left, box.bottom - box.top);
    if (box.left != place.x || box.top != place.y) {
      SetWindowPos(centredBox, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Forgotten after its first activation, so a box that the user has dragged stays where it was
    // put when it is activated again.
    centredBox = nullptr;
  } else if (code == HCBT_SETFOCUS) {
    // The focus goes to a button, whose parent is the box. 0xFFFF is the id of a message box's
    // text control; a window without such a control is left as it is.
    const HWND box = GetParent(reinterpret_cast<HWND>(wParam));
    const HWND text = box != nullptr ? GetDlgItem(box, 0xFFFF) : nullptr;
    if (text != nullptr) SetWindowLongA(text, GWL_STYLE, GetWindowLongA(text, GWL_STYLE) | SS_CENTER);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void Pause(DWORD milliseconds) { Sleep(milliseconds); }
}  // namespace

int CenteredMessageBox(const char* text, UINT flags) {
  // Hooks this thread only, and only while the box is up. If the hook cannot be set the box still
  // shows, just not centred.
  const HHOOK hook = SetWindowsHookExA(WH_CBT, CenteringHook, nullptr, GetCurrentThreadId());
  boxOwner = g_shell.MainWindow;
  const int answer = MessageBoxA(g_shell.MainWindow, text, g_shell.title, flags);
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  return answer;
}

void SetInstructions(const char* text) {
  if (text == nullptr) return;
  UpdateWindow(g_shell.UpdatePanel);
  const HWND pane = GetDlgItem(g_shell.UpdatePanel, IDC_INSTRUCTIONS);
  for (int blink = 0; blink < 3; ++blink) {
    SetWindowTextA(pane, text);
    // Painted at once: no message is dispatched during the pauses, so without UpdateWindow the
    // blinks would not be seen.
    UpdateWindow(pane);
    Pause(150);
    SetWindowTextA(pane, "");
    UpdateWindow(pane);
    Pause(150);
  }
  SetWindowTextA(pane, text);
}

void ReportProgress(int phase, int percent) {
  const ProgressStep step = DecideProgress(lastProgressPhase, phase, percent);
  SendMessageA(g_workflow.progressBar, PBM_SETPOS, static_cast<WPARAM>(step.barPosition), 0);
  if (step.endsPhase) {
    // The full bar stays up for 0.3 s before it drops to 0 for the next phase.
    Pause(300);
    SendMessageA(g_workflow.progressBar, PBM_SETPOS, 0, 0);
  }
  if (step.caption != nullptr) SetWindowTextA(g_workflow.statusCaption, step.caption);
  if (step.postDfuDone) {
    // Cleared before the message is posted, so that a new cycle started from then on does not ask
    // the device to leave DFU mode again.
    g_workflow.DfuActive = 0;
    PostMessageA(g_shell.MainWindow, WM_DFU_DONE, 0, 0);
  }
  lastProgressPhase = step.nextLastPhase;
}

void ClearProgress() {
  SetWindowTextA(g_workflow.statusCaption, "");
  SendMessageA(g_workflow.progressBar, PBM_SETPOS, 0, 0);
}

int ChooseFirmwareFile(HWND owner, int kind) {
  static const char dfuFilter[] = "Файлы прошивок прибора (*.dfu)\0*.dfu\0";
  static const char tftFilter[] = "Файлы прошивок дисплея (*.tft)\0*.tft\0";
  const bool dfu = kind == FILE_KIND_DFU;
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = dfu ? dfuFilter : tftFilter;
  dialog.nFilterIndex = 1;
  // The dialog takes the buffer's contents as its initial file name, so an earlier path must go
  // first. After a cancel the former path is therefore lost, and callers read the buffer only on
  // 0.
  g_shell.modulePath[0] = '\0';
  dialog.lpstrFile = g_shell.modulePath;
  dialog.nMaxFile = sizeof g_shell.modulePath;
  dialog.lpstrTitle = dfu ? "Выбрать файл прошивки прибора" : "Выбрать файл прошивки дисплея";
  dialog.lpstrDefExt = dfu ? "dfu" : "tft";
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  if (GetOpenFileNameA(&dialog)) return 0;
  // A cancel also returns FALSE, but leaves the extended error at 0.
  return CommDlgExtendedError() != 0 ? -1 : 1;
}

bool DfuFileExists() {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(g_cuFileInfo.path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}
