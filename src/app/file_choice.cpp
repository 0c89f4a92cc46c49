// The open-file dialog for firmware files, and the check that the chosen control-unit
// file is still there.
#include "app/file_choice.h"

#include <commdlg.h>

#include "firmware/firmware_files.h"
#include "panel/workflow_state.h"

int ChooseFirmwareFile(HWND owner, int kind) {
  static const char dfuFilter[] = "Файлы прошивок прибора (*.dfu)\0*.dfu\0";
  static const char tftFilter[] = "Файлы прошивок дисплея (*.tft)\0*.tft\0";
  const bool dfu = kind == FILE_KIND_DFU;
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = dfu ? dfuFilter : tftFilter;
  dialog.nFilterIndex = 1;
  g_shell.modulePath[0] = '\0';
  dialog.lpstrFile = g_shell.modulePath;
  dialog.nMaxFile = sizeof g_shell.modulePath;
  dialog.lpstrTitle = dfu ? "Выбрать файл прошивки прибора" : "Выбрать файл прошивки дисплея";
  dialog.lpstrDefExt = dfu ? "dfu" : "tft";
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  if (GetOpenFileNameA(&dialog)) return 0;
  return CommDlgExtendedError() != 0 ? -1 : 1;
}

bool DfuFileExists() {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(g_cuFileInfo.path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}
