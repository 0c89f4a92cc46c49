// MainWindow: hosts the update panel at a pinned size and turns the link's and the DFU
// layer's private messages into boxes and panel changes.
#include "app/main_window.h"

#include "app/update_panel.h"
#include "app/update_under_way.h"
#include "dfu/dfu_discovery.h"
#include "dfu/dfu_upgrade.h"
#include "display/display_upload.h"
#include "link/link.h"
#include "panel/control_ids.h"
#include "panel/instructions.h"
#include "panel/panel_helpers.h"
#include "panel/private_messages.h"
#include "panel/taskbar_button.h"
#include "panel/workflow_state.h"
#include "text/window_text.h"

namespace {
// The shell's word that the window's taskbar button is there (again).
UINT g_taskbarButtonCreated = 0;

void OnCreate(HWND window) {
  SetWindowText1251(window, g_shell.title);
  g_shell.MainWindow = window;
  g_taskbarButtonCreated = ExpectTaskbarButton(window);
  SetLinkNotifyWindow(window);
  g_shell.UpdatePanel = CreateDialogParamW(g_shell.instance, MAKEINTRESOURCEW(IDD_UPDATE_PANEL), window,
                                           UpdatePanelProc, 0);
  RECT outer, client, panel;
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  GetWindowRect(g_shell.UpdatePanel, &panel);
  // The frame is the window less its client area. A window created at 0 by 0 is too small
  // to hold its frame, so its client area is empty and tells nothing: the frame is then
  // taken from the window's styles instead.
  int frameWidth = (outer.right - outer.left) - (client.right - client.left);
  int frameHeight = (outer.bottom - outer.top) - (client.bottom - client.top);
  if (IsRectEmpty(&client)) {
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)));
    frameWidth = frame.right - frame.left;
    frameHeight = frame.bottom - frame.top;
  }
  g_shell.fixedOuterWidth = frameWidth + (panel.right - panel.left);
  g_shell.fixedOuterHeight = frameHeight + (panel.bottom - panel.top);
  MoveWindow(window, outer.left, outer.top, g_shell.fixedOuterWidth, g_shell.fixedOuterHeight, FALSE);
}

// Set once the window is being destroyed: what the link's threads still deliver while the
// link closes (a reply, a failed write's report, a time-out) is let go without a box, which
// would hold the program on its way out with no window left behind it.
bool g_windowGoing = false;

void OnDestroy() {
  g_windowGoing = true;
  // A display upload is abandoned before the link goes: closing the link handles what its
  // threads were already sending, and a reply must find no command in flight to go on with.
  AbandonDisplayUpload();
  if (LinkIsOpen()) CloseLink();
  // A pass stopped before its end, now or earlier (a session end), leaves the boot loader in
  // DFU mode, waiting for the next attempt: LeaveDfuMode then sends nothing. After a finished
  // or failed pass (or none) the device leaves DFU mode as before.
  StopDfuPassInDfuMode();
  if (g_workflow.DfuActive == 1) LeaveDfuMode();
  // The process ends soon after: the leave request must be out before the kit's worker goes.
  EndDfuOperationsAtExit();
  ReleaseTaskbarButton();
  PostQuitMessage(0);
}

// The close box, Alt+F4, the system menu and WM_CLOSE all come here. During an update the
// technician is asked first, No being the default: one slip must not cut a write short.
// While the question is open the update goes on; a second close meanwhile asks nothing more.
bool MayClose() {
  static bool asking = false;
  if (!UpdateUnderWay()) return true;
  if (asking) return false;
  asking = true;
  const int answer = CenteredMessageBox(
      "Идёт обновление прошивки. Если закрыть программу сейчас, прошивка будет записана не полностью.\n\n"
      "Закрыть программу?",
      MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, BoxMeaning::Question);
  asking = false;
  return answer == IDYES;
}

// Windows asks before it logs off, shuts down or restarts for an update: refused while an
// update is under way, with the reason shown on the shutdown screen.
BOOL OnQueryEndSession(HWND window) {
  if (UpdateUnderWay()) {
    ShutdownBlockReasonCreate(window, L"Идёт обновление прошивки прибора. Дождитесь его завершения.");
    return FALSE;
  }
  ShutdownBlockReasonDestroy(window);
  return TRUE;
}

// The session ends anyway (a forced shutdown): a pass stops at a request boundary and the
// boot loader stays in DFU mode for the next try. Windows ends the process soon after this
// returns, except when the Restart Manager asks this program alone to close
// (ENDSESSION_CLOSEAPP: an installer needs its files): then it closes itself.
void OnEndSession(HWND window, LPARAM reasons) {
  StopDfuPassInDfuMode();
  AbandonDisplayUpload();
  if (LinkIsOpen()) CloseLink();
  if ((reasons & ENDSESSION_CLOSEAPP) != 0) DestroyWindow(window);
}

void PinSize(MINMAXINFO* limits) {
  const POINT size{g_shell.fixedOuterWidth, g_shell.fixedOuterHeight};
  limits->ptMaxSize = size;
  limits->ptMinTrackSize = size;
  limits->ptMaxTrackSize = size;
}

// No reply in time: the display upload is wound up, the link goes, the next step is offered,
// and only then the box is shown. A box's modal loop dispatches what the link's threads send:
// a reply that came meanwhile must find no command in flight and no link to go on with.
void OnDeviceTimeout() {
  const bool uploadEnds = DisplayUploadUnderWay();
  StopDisplayReplyWatch();
  AbandonDisplayUpload();
  if (LinkIsOpen()) CloseLink();
  ClearProgress();
  OfferNextUpdate(true);
  EnableWindow(GetDlgItem(g_shell.UpdatePanel, IDC_NEW_CYCLE), TRUE);
  CenteredMessageBox("Прибор слишком долго не отвечает!", MB_ICONERROR,
                     uploadEnds ? BoxMeaning::Failure : BoxMeaning::Plain);
}

// Discovery shows boxes whose modal loops deliver further device changes: the guard keeps
// those from starting a second discovery. Any device plugged or removed anywhere sends a
// change: while a kit operation holds the boot loader, discovery's requests would go to a
// device that may be too busy with its flash to answer before the host's time-out, so only
// its listing is checked then; a device gone from the list is discovered anew as before.
void OnDeviceChange() {
  if (g_workflow.DfuActive != 1 || g_shell.deviceChangeGuard) return;
  if (DfuOperationHoldsDevice() && DfuDeviceStillListed()) return;
  g_shell.deviceChangeGuard = true;
  if (DiscoverDfuDevice() == 0) {
    g_workflow.DfuActive = 0;
    SetDlgItemTextW(g_shell.UpdatePanel, IDC_DEVICE_BOX, L"");
    EnableWindow(GetDlgItem(g_shell.UpdatePanel, IDC_UPDATE_CU), FALSE);
  }
  g_shell.deviceChangeGuard = false;
}

// A display upload failed and has been wound up: Yes re-arms it, No leaves the new cycle.
void AskDisplayRetry() {
  const int answer = CenteredMessageBox(
      "Ошибка при обновлении прошивки LCD!\n\nПопробовать обновить прошивку ещё раз?", MB_YESNO | MB_ICONWARNING,
      BoxMeaning::Question);
  if (answer == IDYES) {
    CenteredMessageBox("Выключите прибор.\n\nСпустя несколько секунд, включите его в обычном режиме.",
                       MB_ICONINFORMATION);
    EnableWindow(GetDlgItem(g_shell.UpdatePanel, IDC_UPDATE_LCD), TRUE);
    SetInstructions(INSTR_UPDATE_LCD);
    g_workflow.LcdFileState = 1;
  } else {
    EnableWindow(GetDlgItem(g_shell.UpdatePanel, IDC_NEW_CYCLE), TRUE);
    SetInstructions("");
  }
}

LRESULT OnLinkReceived(LPARAM lParam) {
  const int result = HandleLinkReply(reinterpret_cast<const char*>(lParam));
  if (result != 0) AskDisplayRetry();
  return result;
}

// No reply follows a failed write: an upload under way ends here, like a failed reply. It is
// wound up before the box, for the same reason as after a time-out.
void OnLinkError() {
  StopDisplayReplyWatch();
  const int result = HandleLinkWriteError();
  CenteredMessageBox("Ошибка передачи данных.", MB_ICONINFORMATION, result != 0 ? BoxMeaning::Failure : BoxMeaning::Plain);
  if (result != 0) AskDisplayRetry();
}

void OnDfuDone() {
  CenteredMessageBox("Прошивка прибора обновлена успешно!\n\nВыключите прибор!", MB_ICONINFORMATION,
                     BoxMeaning::Success);
  SetDlgItemTextW(g_shell.UpdatePanel, IDC_DEVICE_BOX, L"");
  OfferNextUpdate(false);
  EnableWindow(GetDlgItem(g_shell.UpdatePanel, IDC_NEW_CYCLE), TRUE);
}
}  // namespace

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      OnCreate(window);
      return 0;
    case WM_CLOSE:
      if (!MayClose()) return 0;
      break;
    case WM_QUERYENDSESSION:
      return OnQueryEndSession(window);
    case WM_ENDSESSION:
      if (wParam) OnEndSession(window, lParam);
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_SETFOCUS:
      if (g_shell.UpdatePanel != nullptr) SetFocus(g_shell.UpdatePanel);
      return 0;
    case WM_GETMINMAXINFO:
      PinSize(reinterpret_cast<MINMAXINFO*>(lParam));
      return 0;
    case WM_TIMER:
    case WM_LINK_TIMEOUT:
      if (!g_windowGoing) OnDeviceTimeout();
      break;
    case WM_DEVICECHANGE:
      OnDeviceChange();
      break;
    case WM_LINK_RECEIVED:
      return g_windowGoing ? 0 : OnLinkReceived(lParam);
    case WM_LINK_SENT:
      NoteLinkWriteDone();
      break;
    case WM_LINK_ERROR:
      if (!g_windowGoing) OnLinkError();
      break;
    case WM_DFU_DONE:
      OnDfuDone();
      break;
    default:
      if (message == g_taskbarButtonCreated && message != 0) TaskbarButtonCreated(window);
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void DeletePanelFonts() {
  if (g_workflow.largeFont != nullptr) DeleteObject(g_workflow.largeFont);
  if (g_workflow.paneFont != nullptr) DeleteObject(g_workflow.paneFont);
  g_workflow.largeFont = nullptr;
  g_workflow.paneFont = nullptr;
}
