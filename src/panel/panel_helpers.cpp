// The routines through which every subsystem talks to the user: centred boxes, the
// instruction pane and the progress report.
#include "panel/panel_helpers.h"

#include <commctrl.h>

#include "panel/control_ids.h"
#include "panel/private_messages.h"
#include "panel/workflow_state.h"

namespace {
HWND boxOwner = nullptr;
int lastProgressPhase = 0;

// The box being centred. Some message box implementations (Wine's) size and place the box
// themselves after its creation; when it is activated it is centred again with its final size.
HWND centredBox = nullptr;

POINT CentreOverOwner(int width, int height) {
  RECT owner;
  GetWindowRect(boxOwner, &owner);
  return POINT{(owner.left + owner.right - width) / 2, (owner.top + owner.bottom - height) / 2};
}

LRESULT CALLBACK CenteringHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    CREATESTRUCTA* create = reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs;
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
    centredBox = nullptr;
  } else if (code == HCBT_SETFOCUS) {
    const HWND box = GetParent(reinterpret_cast<HWND>(wParam));
    const HWND text = box != nullptr ? GetDlgItem(box, 0xFFFF) : nullptr;
    if (text != nullptr) SetWindowLongA(text, GWL_STYLE, GetWindowLongA(text, GWL_STYLE) | SS_CENTER);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void Pause(DWORD milliseconds) { Sleep(milliseconds); }
}  // namespace

int CenteredMessageBox(const char* text, UINT flags) {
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
    Pause(300);
    SendMessageA(g_workflow.progressBar, PBM_SETPOS, 0, 0);
  }
  if (step.caption != nullptr) SetWindowTextA(g_workflow.statusCaption, step.caption);
  if (step.postDfuDone) {
    g_workflow.DfuActive = 0;
    PostMessageA(g_shell.MainWindow, WM_DFU_DONE, 0, 0);
  }
  lastProgressPhase = step.nextLastPhase;
}

void ClearProgress() {
  SetWindowTextA(g_workflow.statusCaption, "");
  SendMessageA(g_workflow.progressBar, PBM_SETPOS, 0, 0);
  // The phase is over with its caption: the next report of any phase shows its caption again.
  lastProgressPhase = 0;
}
