// The update panel's dialog procedure and the update workflow: read the instrument,
// choose files, offer the updates one at a time, start a new cycle.
#include "app/update_panel.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/file_choice.h"
#include "app/long_path.h"
#include "dfu/dfu_discovery.h"
#include "dfu/dfu_upgrade.h"
#include "display/display_upload.h"
#include "firmware/file_checks.h"
#include "firmware/firmware_files.h"
#include "link/device_identity.h"
#include "link/identification.h"
#include "link/link.h"
#include "panel/control_ids.h"
#include "panel/instructions.h"
#include "panel/panel_helpers.h"
#include "panel/panel_rules.h"
#include "panel/workflow_state.h"
#include "text/window_text.h"

// State shared by the panel's handlers and the progress report. A file state of 1 lets that file's
// update go ahead; -1 means no verdict yet.
WorkflowState g_workflow{};

namespace {
// The position in this table is also the ModelCode and the index in the combo box, so the order
// must match the enum. Entry 0 is the blank choice.
constexpr const char* MODEL_LIST[] = {"", "ORSEL-5xxx", "ORSEL-7xxx", "ORSEL-8xxx"};
constexpr int MODEL_LIST_SIZE = 4;
constexpr UINT DFU_TIMER_MS = 250;

HWND Control(int id) { return GetDlgItem(g_shell.UpdatePanel, id); }
void Enable(int id, bool enable) { EnableWindow(Control(id), enable ? TRUE : FALSE); }

// Also puts back the table's own names where ShowDeviceIdentity has replaced an entry.
// CB_SETCURSEL sends no selection notice, so OnModelListChosen does not run from here.
void FillModelList(HWND panel) {
  SendDlgItemMessageW(panel, IDC_MODEL_LIST, CB_RESETCONTENT, 0, 0);
  for (const char* model : MODEL_LIST) {
    SendDlgItemMessageW(panel, IDC_MODEL_LIST, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WidenCp1251(model).c_str()));
  }
  SendDlgItemMessageW(panel, IDC_MODEL_LIST, CB_SETCURSEL, 0, 0);
}

// The caller owns the new font. Multiplying before dividing keeps the fraction: a height of -11 at
// 3/2 gives -33 / 2 = -16, while 3 / 2 alone would be 1 and change nothing.
HFONT ScaledFont(HFONT base, int numerator, int denominator) {
  LOGFONTW font{};
  GetObjectW(base, sizeof font, &font);
  font.lfHeight = font.lfHeight * numerator / denominator;
  return CreateFontIndirectW(&font);
}

void OnInitDialog(HWND panel) {
  g_workflow.LastCommandId = 0;
  // Set before anything else uses the panel: Control and SetInstructions find their controls
  // through this handle, not through the parameter.
  g_shell.UpdatePanel = panel;
  g_workflow.statusCaption = GetDlgItem(panel, IDC_STATUS_CAPTION);
  g_workflow.progressBar = GetDlgItem(panel, IDC_PROGRESS);
  SendMessageW(g_workflow.progressBar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  SendMessageW(g_workflow.progressBar, PBM_SETPOS, 0, 0);
  // Nothing can be chosen or updated until an instrument or a model is known, so the controls from
  // the file path to the display update button start disabled.
  SetTabStopsEnabled(panel, IDC_UPDATE_LCD, false);

  const HFONT panelFont = reinterpret_cast<HFONT>(SendMessageW(panel, WM_GETFONT, 0, 0));
  g_workflow.largeFont = ScaledFont(panelFont, 3, 2);
  g_workflow.paneFont = ScaledFont(panelFont, 5, 4);
  // A control does not own the font it is given; it must be given the font while it lives and the
  // font must not be deleted under it.
  SendDlgItemMessageW(panel, IDC_INSTRUCTIONS_LABEL, WM_SETFONT, reinterpret_cast<WPARAM>(g_workflow.largeFont), FALSE);
  SendDlgItemMessageW(panel, IDC_INSTRUCTIONS, WM_SETFONT, reinterpret_cast<WPARAM>(g_workflow.paneFont), FALSE);

  // Master mode replaces the model name field with a list, so a model can be picked by hand
  // without reading an instrument.
  if (g_shell.MasterMode) {
    ShowWindow(GetDlgItem(panel, IDC_MODEL_NAME), SW_HIDE);
    SendDlgItemMessageW(panel, IDC_MASTER_LABEL, WM_SETFONT, reinterpret_cast<WPARAM>(g_workflow.largeFont), FALSE);
    ShowWindow(GetDlgItem(panel, IDC_MASTER_LABEL), SW_SHOW);
    FillModelList(panel);
    ShowWindow(GetDlgItem(panel, IDC_MODEL_LIST), SW_SHOW);
  }
  SetInstructions(INSTR_CONNECT);
}

// FALSE leaves the colours to the dialog's default handling. A brush returned here is what Windows
// uses for the control's background.
INT_PTR OnCtlColorStatic(HDC dc, HWND control) {
  if (!g_shell.MasterMode || GetDlgCtrlID(control) != IDC_MASTER_LABEL) return FALSE;
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkColor(dc, RGB(0, 127, 0));
  // The hollow brush paints nothing, so the green shows only behind the characters. It is a stock
  // object and needs no deletion.
  if (g_workflow.hollowBrush == nullptr) g_workflow.hollowBrush = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  return reinterpret_cast<INT_PTR>(g_workflow.hollowBrush);
}

void WriteIdentityFields(HWND panel) {
  SetDlgItemText1251(panel, IDC_MODEL_NAME, g_deviceIdentity.modelName);
  SetDlgItemText1251(panel, IDC_SERIAL_NUMBER, g_deviceIdentity.serialNumber);
  SetDlgItemText1251(panel, IDC_CU_VERSION, g_deviceIdentity.cuVersion);
  SetDlgItemText1251(panel, IDC_DISPLAY_ID, g_deviceIdentity.displayId);
}

// Without an instrument's model the files cannot be judged: the file choice closes, and the
// verdicts on the files (against an earlier instrument) are forgotten.
void CloseFileChoice(HWND panel) {
  g_workflow.CuFileState = -1;
  g_workflow.LcdFileState = -1;
  SetTabStopsEnabled(panel, IDC_GO_TO_UPDATE, false);
}

// Leave keeps the button as it was; the other two values set it outright.
void ApplyGoButton(ButtonChange change) {
  if (change != ButtonChange::Leave) Enable(IDC_GO_TO_UPDATE, change == ButtonChange::Enable);
}

void OnModelListChosen(HWND panel) {
  const LRESULT index = SendDlgItemMessageW(panel, IDC_MODEL_LIST, CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives -1 when nothing is selected. The check also keeps the index inside
  // MODEL_LIST and the cast to ModelCode within its entries.
  if (index < 0 || index >= MODEL_LIST_SIZE) return;
  g_deviceIdentity.modelCode = static_cast<ModelCode>(index);
  std::snprintf(g_deviceIdentity.modelName, sizeof g_deviceIdentity.modelName, "%s", MODEL_LIST[index]);
  // A pick from the list tells only the model; the serial number and versions of an instrument
  // read earlier must not stand beside it.
  g_deviceIdentity.serialNumber[0] = '\0';
  g_deviceIdentity.cuVersion[0] = '\0';
  g_deviceIdentity.displayId[0] = '\0';
  g_deviceIdentity.displayVersion[0] = '\0';
  if (index != 0) ShowDeviceIdentity(panel);
}

void OnChooseCuFile(HWND panel) {
  if (ChooseFirmwareFile(panel, FILE_KIND_DFU) != 0) return;
  // The path is copied out because both choosers share g_shell.modulePath and clear it on the next
  // opening. The limit counts characters, not bytes, and includes the terminator.
  lstrcpynW(g_cuFileInfo.path, g_shell.modulePath, static_cast<int>(std::size(g_cuFileInfo.path)));
  ParseCuFileName(g_cuFileInfo.path);
  SetDlgItemText1251(panel, IDC_CU_FILE_VERSION, g_cuFileInfo.version);
  // The check must come before the button rule, which reads the file states.
  CheckCuFile();
  ApplyGoButton(GoButtonAfterChoice(g_workflow.CuFileState, g_workflow.LcdFileState));
}

void OnChooseLcdFile(HWND panel) {
  if (ChooseFirmwareFile(panel, FILE_KIND_TFT) != 0) return;
  lstrcpynW(g_lcdFileInfo.path, g_shell.modulePath, static_cast<int>(std::size(g_lcdFileInfo.path)));
  ParseLcdFileName(g_lcdFileInfo.path);
  CheckLcdFile();
  // The file just chosen goes first and the other one second, so the arguments are swapped
  // compared with OnChooseCuFile.
  ApplyGoButton(GoButtonAfterChoice(g_workflow.LcdFileState, g_workflow.CuFileState));
}

// Ends the choosing stage. The model list, the read button and the file controls are locked, so
// the model and files that were checked together stay together; the new cycle button becomes the
// way back.
void OnGoToUpdate(HWND panel) {
  if (g_shell.MasterMode) Enable(IDC_MODEL_LIST, false);
  Enable(IDC_READ_DEVICE, false);
  SetTabStopsEnabled(panel, IDC_GO_TO_UPDATE, false);
  Enable(IDC_NEW_CYCLE, true);
  const UpdateOffer offer = PlanGoToUpdate(g_shell.MasterMode != 0, g_workflow.CuFileState, g_workflow.LcdFileState);
  if (offer.enableCu) Enable(IDC_UPDATE_CU, true);
  if (offer.enableLcd) Enable(IDC_UPDATE_LCD, true);
  // Comes after the enabling, since a disabled button cannot take the focus, and the button just
  // pressed has itself been disabled. A focus of 0 moves nothing.
  if (offer.focus != 0) SetFocus(Control(offer.focus));
  SetInstructions(offer.instructions);
  // Stands in for the pressed button's id: OnCommand returns true for this command, so the panel
  // procedure does not overwrite it.
  g_workflow.LastCommandId = offer.lastCommandId;
}

// Goes from the cheapest check to the device itself: file chosen, file present, model accepted,
// instructions shown, device found. Each failed step returns before a button is disabled or the
// upgrade started.
void OnUpdateCu() {
  if (g_cuFileInfo.path[0] == '\0') return;
  // A file gone since it was chosen (a stick pulled out) is told as a file that cannot be
  // opened: the press never passes without a word.
  if (!DfuFileExists()) {
    ShowDfuFileNotOpened();
    return;
  }
  const char* question = ModelMismatchQuestion(g_deviceIdentity.modelCode, g_cuFileInfo.modelCode);
  // No is the default button, and any answer but Yes stops here, so a stray Enter does not send a
  // file for another model.
  if (question != nullptr && CenteredMessageBox(question, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
    return;
  }
  // A press that only shows the instructions is still recorded as LastCommandId once this returns,
  // so the next press is judged with this button as the last command.
  if (PressOnlyShowsInstructions(g_shell.MasterMode != 0, IDC_UPDATE_CU, g_workflow.LastCommandId,
                                 g_workflow.LcdFileState)) {
    SetInstructions(INSTR_UPDATE_CU);
    return;
  }
  if (DiscoverDfuDevice() == 0) {
    g_workflow.DfuActive = 0;
    SetDlgItemTextW(g_shell.UpdatePanel, IDC_DEVICE_BOX, L"");
    return;
  }
  // From here until the pass ends, StartNewCycle would have to take the device out of DFU mode.
  g_workflow.DfuActive = 1;
  const DfuDeviceIds ids = DiscoveredDfuDeviceIds();
  // Four hex digits with leading zeros: 0x1A shows as 0x001A. The CR LF pairs break the lines in
  // the box.
  std::snprintf(g_workflow.deviceBox, sizeof g_workflow.deviceBox, "VID:   0x%.04X\r\nPID:   0x%.04X\r\nREV: 0x%.04X",
                ids.idVendor, ids.idProduct, ids.bcdDevice);
  SetDlgItemText1251(g_shell.UpdatePanel, IDC_DEVICE_BOX, g_workflow.deviceBox);
  // Written directly rather than through SetInstructions, whose blinking would hold the upgrade
  // back for 0.9 s.
  SetDlgItemText1251(g_shell.UpdatePanel, IDC_INSTRUCTIONS, INSTR_WAIT);
  // With both updates and the new cycle disabled, no second update can be started, nor the device
  // told to leave DFU mode, from these buttons during the pass.
  Enable(IDC_UPDATE_CU, false);
  Enable(IDC_UPDATE_LCD, false);
  Enable(IDC_NEW_CYCLE, false);
  // With no window this is a thread timer: DfuTimerProc runs only when the thread dispatches
  // messages, so the main thread must get back to its loop.
  SetTimer(nullptr, 0, DFU_TIMER_MS, DfuTimerProc);
  // The path has to be set before the upgrade starts.
  SetDfuFilePath(LongPathForm(g_cuFileInfo.path).c_str());
  StartDfuUpgrade();
}

void OnUpdateLcd() {
  // The state passed is the other file's, here the control unit's, just as OnUpdateCu passes the
  // display file's.
  if (PressOnlyShowsInstructions(g_shell.MasterMode != 0, IDC_UPDATE_LCD, g_workflow.LastCommandId,
                                 g_workflow.CuFileState)) {
    SetInstructions(INSTR_UPDATE_LCD);
    return;
  }
  // A display file without a good verdict is not sent; the press then starts nothing.
  if (g_workflow.LcdFileState == 1) StartDisplayUpload(LongPathForm(g_lcdFileInfo.path).c_str());
}

// Returns true when the handler has set LastCommandId itself.
bool OnCommand(HWND panel, int id, int notification) {
  switch (id) {
    case IDC_READ_DEVICE: ReadDeviceInformation(panel); break;
    case IDC_MODEL_LIST:
      // The list also sends notices when it opens, closes or takes the focus; only an accepted
      // selection changes the model.
      if (notification == CBN_SELENDOK) OnModelListChosen(panel);
      break;
    case IDC_CHOOSE_CU_FILE: OnChooseCuFile(panel); break;
    case IDC_CHOOSE_LCD_FILE: OnChooseLcdFile(panel); break;
    case IDC_GO_TO_UPDATE: OnGoToUpdate(panel); return true;
    case IDC_UPDATE_CU: OnUpdateCu(); break;
    case IDC_UPDATE_LCD: OnUpdateLcd(); break;
    case IDC_NEW_CYCLE: StartNewCycle(); break;
    default: break;
  }
  return false;
}
}  // namespace

INT_PTR CALLBACK UpdatePanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog(panel);
      return TRUE;
    case WM_CTLCOLORSTATIC:
      return OnCtlColorStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // Recorded after the handler has run, so that the update handlers can compare their own
      // button with the command before it.
      if (!OnCommand(panel, id, HIWORD(wParam))) g_workflow.LastCommandId = id;
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void ReadDeviceInformation(HWND panel) {
  // A link already open is used as it is; OpenLink is tried only when there is none.
  if (!LinkIsOpen() && OpenLink(false) == nullptr) {
    // The earlier instrument's data goes before the question is asked, so it is not on screen
    // while no instrument answers.
    SetDlgItemTextW(panel, IDC_MODEL_NAME, L"");
    SetDlgItemTextW(panel, IDC_SERIAL_NUMBER, L"");
    SetDlgItemTextW(panel, IDC_CU_VERSION, L"");
    SetDlgItemTextW(panel, IDC_DISPLAY_ID, L"");
    int result;
    do {
      // A failed attempt asks again. The loop ends only with a connection or another answer, and
      // anything but RECONNECT_OK forgets the identity and closes the file choice.
      result = AskReconnect(g_shell.MainWindow, false);
    } while (result == RECONNECT_FAILED);
    if (result != RECONNECT_OK) {
      ClearDeviceIdentity(g_deviceIdentity);
      CloseFileChoice(panel);
      return;
    }
  }
  // The link is held no longer than the reading needs: the port is released before the result is
  // parsed and shown.
  CloseLink();
  ParseDisplayId();
  ShowDeviceIdentity(panel);
}

// Shared by a reading and by a pick from the master list. Shows the identity, then decides how far
// the workflow opens: without a model name the file choice closes, with one the files are judged
// against it.
void ShowDeviceIdentity(HWND panel) {
  if (g_shell.MasterMode) {
    const WPARAM index = static_cast<WPARAM>(g_deviceIdentity.modelCode);
    // A combo box has no message to change an entry's text, so the entry is deleted and inserted
    // again at the same index, which keeps index and model code equal. Deleting the selected entry
    // drops the selection, hence the CB_SETCURSEL.
    SendDlgItemMessageW(panel, IDC_MODEL_LIST, CB_DELETESTRING, index, 0);
    SendDlgItemMessageW(panel, IDC_MODEL_LIST, CB_INSERTSTRING, index,
                        reinterpret_cast<LPARAM>(WidenCp1251(g_deviceIdentity.modelName).c_str()));
    SendDlgItemMessageW(panel, IDC_MODEL_LIST, CB_SETCURSEL, index, 0);
  } else {
    SetDlgItemText1251(panel, IDC_MODEL_NAME, g_deviceIdentity.modelName);
  }
  SetDlgItemText1251(panel, IDC_SERIAL_NUMBER, g_deviceIdentity.serialNumber);
  SetDlgItemText1251(panel, IDC_CU_VERSION, g_deviceIdentity.cuVersion);
  SetDlgItemText1251(panel, IDC_DISPLAY_ID, g_deviceIdentity.displayId);
  SetInstructions(INSTR_CHOOSE_FILES);
  if (g_deviceIdentity.modelName[0] == '\0') {
    CloseFileChoice(panel);
    return;
  }
  // Stops short of the go button, whose state depends on the checks below.
  SetTabStopsEnabled(panel, IDC_CHOOSE_LCD_FILE, true);
  // Files chosen earlier are checked again, since a verdict holds only for the model it was made
  // against.
  if (g_cuFileInfo.path[0] != '\0') CheckCuFile();
  if (g_lcdFileInfo.path[0] != '\0') CheckLcdFile();
  // One good file is enough: either part can be updated alone.
  Enable(IDC_GO_TO_UPDATE, g_workflow.CuFileState == 1 || g_workflow.LcdFileState == 1);
}

// Takes the panel back to its first step. The chosen paths are not cleared here, only their
// verdicts, so ShowDeviceIdentity checks the same files again for the next instrument.
void StartNewCycle() {
  g_workflow.CuFileState = -1;
  g_workflow.LcdFileState = -1;
  ClearDeviceIdentity(g_deviceIdentity);
  CloseLink();
  // Only a device that OnUpdateCu found and whose pass has not been reported done is told to leave
  // DFU mode.
  if (g_workflow.DfuActive == 1) {
    LeaveDfuMode();
    g_workflow.DfuActive = 0;
  }
  const HWND panel = g_shell.UpdatePanel;
  if (g_shell.MasterMode) {
    FillModelList(panel);
    Enable(IDC_MODEL_LIST, true);
  }
  // Comes after the identity has been cleared, so the fields do not keep the last instrument's
  // values.
  WriteIdentityFields(panel);
  SetDlgItemTextW(panel, IDC_DEVICE_BOX, L"");
  SetTabStopsEnabled(panel, IDC_UPDATE_LCD, false);
  Enable(IDC_NEW_CYCLE, false);
  // Enabled before it takes the focus, which cannot stay on the new cycle button disabled just
  // above.
  Enable(IDC_READ_DEVICE, true);
  SetFocus(Control(IDC_READ_DEVICE));
  SetInstructions(INSTR_CONNECT);
}

// Walks the siblings in their window order, which for a dialog is the order of its template, so
// moving a control there changes what is switched. Controls without WS_TABSTOP, such as labels,
// keep their state.
void SetTabStopsEnabled(HWND panel, int last, bool enable) {
  for (HWND child = GetDlgItem(panel, IDC_CU_FILE_PATH); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (GetWindowLongW(child, GWL_STYLE) & WS_TABSTOP) EnableWindow(child, enable ? TRUE : FALSE);
    // Tested after the switch, so the last control is included. If it does not follow the starting
    // control, the walk runs on to the panel's last child.
    if (GetDlgCtrlID(child) == last) break;
  }
}
