// The routines through which every subsystem talks to the user: centred boxes, the
// instruction pane and the progress report.
#include "panel/panel_helpers.h"

#include <commctrl.h>

#include "panel/box_placement.h"
#include "panel/control_ids.h"
#include "panel/private_messages.h"
#include "panel/taskbar_button.h"
#include "panel/workflow_state.h"
#include "text/window_text.h"

namespace {
HWND boxOwner = nullptr;
int lastProgressPhase = 0;

// The box being centred. Some message box implementations (Wine's) size and place the box
// themselves after its creation; when it is activated it is centred again with its final size.
HWND centredBox = nullptr;
// The last box this hook placed: only its text is centred, when focus comes into it.
HWND placedBox = nullptr;
constexpr ATOM kDialogClass = 32770;  // "#32770", the class of message boxes

ScreenRect ScreenRectOf(const RECT& r) { return ScreenRect{r.left, r.top, r.right, r.bottom}; }

// Over MainWindow, or over where it comes back when it is minimised: a minimised window's
// rectangle lies off screen, and a box there is never seen.
POINT CentreOverOwner(int width, int height) {
  RECT owner;
  GetWindowRect(boxOwner, &owner);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  GetWindowPlacement(boxOwner, &placement);
  // For a minimised window this is the monitor of its restored place.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(boxOwner, MONITOR_DEFAULTTONEAREST), &monitor);
  const BoxSurroundings around{ScreenRectOf(owner), IsIconic(boxOwner) != FALSE,
                               ScreenRectOf(placement.rcNormalPosition), ScreenRectOf(monitor.rcMonitor),
                               ScreenRectOf(monitor.rcWork)};
  const ScreenPoint place = PlaceBox(width, height, around);
  return POINT{place.x, place.y};
}

// The box this hook placed when `focused` is one of its controls, else nullptr. Focus also
// goes back to the panel when a box closes, and the panel's first label has the id 0xFFFF
// too: it keeps its own alignment.
HWND PlacedBoxHolding(HWND focused) {
  const HWND parent = GetParent(focused);
  return parent != nullptr && parent == placedBox && GetClassWord(parent, GCW_ATOM) == kDialogClass ? parent : nullptr;
}

LRESULT CALLBACK CenteringHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    CREATESTRUCTW* create = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
    if (boxOwner != nullptr && create->hwndParent == boxOwner) {
      const POINT place = CentreOverOwner(create->cx, create->cy);
      create->x = place.x;
      create->y = place.y;
      centredBox = reinterpret_cast<HWND>(wParam);
      placedBox = centredBox;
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
    const HWND box = PlacedBoxHolding(reinterpret_cast<HWND>(wParam));
    const HWND text = box != nullptr ? GetDlgItem(box, 0xFFFF) : nullptr;
    if (text != nullptr) SetWindowLongA(text, GWL_STYLE, GetWindowLongA(text, GWL_STYLE) | SS_CENTER);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void Pause(DWORD milliseconds) { Sleep(milliseconds); }
}  // namespace

int CenteredMessageBox(const char* text, UINT flags, BoxMeaning meaning) {
  AskForTheTechnician();
  const BoxMeaning before = TaskbarBoxComes(meaning);
  const HHOOK hook = SetWindowsHookExW(WH_CBT, CenteringHook, nullptr, GetCurrentThreadId());
  boxOwner = g_shell.MainWindow;
  const int answer =
      MessageBoxW(g_shell.MainWindow, WidenCp1251(text).c_str(), WidenCp1251(g_shell.title).c_str(), flags);
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  TaskbarBoxAnswered(before);
  return answer;
}

void SetInstructions(const char* text) {
  if (text == nullptr) return;
  if (InstructionsNeedTheTechnician(text)) AskForTheTechnician();
  UpdateWindow(g_shell.UpdatePanel);
  const HWND pane = GetDlgItem(g_shell.UpdatePanel, IDC_INSTRUCTIONS);
  for (int blink = 0; blink < 3; ++blink) {
    SetWindowText1251(pane, text);
    UpdateWindow(pane);
    Pause(150);
    SetWindowTextW(pane, L"");
    UpdateWindow(pane);
    Pause(150);
  }
  SetWindowText1251(pane, text);
}

void ReportProgress(int phase, int percent) {
  const ProgressStep step = DecideProgress(lastProgressPhase, phase, percent);
  SendMessageA(g_workflow.progressBar, PBM_SETPOS, static_cast<WPARAM>(step.barPosition), 0);
  TaskbarFollowBar(step.barPosition);
  if (step.endsPhase) {
    Pause(300);
    SendMessageA(g_workflow.progressBar, PBM_SETPOS, 0, 0);
    TaskbarFollowBar(0);
  }
  if (step.caption != nullptr) SetWindowText1251(g_workflow.statusCaption, step.caption);
  if (step.postDfuDone) {
    g_workflow.DfuActive = 0;
    PostMessageA(g_shell.MainWindow, WM_DFU_DONE, 0, 0);
  }
  lastProgressPhase = step.nextLastPhase;
}

void ClearProgress() {
  SetWindowTextW(g_workflow.statusCaption, L"");
  SendMessageA(g_workflow.progressBar, PBM_SETPOS, 0, 0);
  TaskbarFollowBar(0);
  // The phase is over with its caption: the next report of any phase shows its caption again.
  lastProgressPhase = 0;
}
