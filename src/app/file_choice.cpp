// The open-file dialog for firmware files, and the check that the chosen control-unit
// file is still there. Paths stay wide from the dialog to the open: a folder's name may hold
// letters of any language, whatever the system's ANSI code page.
#include "app/file_choice.h"

#include <commdlg.h>

#include <iterator>
#include <string>

#include "app/long_path.h"
#include "firmware/firmware_files.h"
#include "panel/workflow_state.h"
#include "text/cp1251_unicode.h"

namespace {
struct FileKindTexts {
  const char* title;
  const char* description;
  const wchar_t* pattern;
  const wchar_t* extension;
};

constexpr FileKindTexts kDfuTexts{"Выбрать файл прошивки прибора", "Файлы прошивок прибора (*.dfu)", L"*.dfu", L"dfu"};
constexpr FileKindTexts kTftTexts{"Выбрать файл прошивки дисплея", "Файлы прошивок дисплея (*.tft)", L"*.tft", L"tft"};
// Puts the process's current directory back, when it goes, where it was when it was made.
class CurrentDirectoryKept {
 public:
  CurrentDirectoryKept() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return;
    saved_.resize(size);
    const DWORD length = GetCurrentDirectoryW(size, &saved_[0]);
    saved_.resize(length < size ? length : 0);
  }
  ~CurrentDirectoryKept() {
    if (!saved_.empty()) SetCurrentDirectoryW(saved_.c_str());
  }
  CurrentDirectoryKept(const CurrentDirectoryKept&) = delete;
  CurrentDirectoryKept& operator=(const CurrentDirectoryKept&) = delete;

 private:
  std::wstring saved_;
};

}  // namespace

int ChooseFirmwareFile(HWND owner, int kind) {
  const FileKindTexts& texts = kind == FILE_KIND_DFU ? kDfuTexts : kTftTexts;
  // One pair of description and pattern, each ended by its zero, and the closing zero of
  // c_str(): the filter ends in two.
  std::wstring filter = WidenCp1251(texts.description);
  filter += L'\0';
  filter += texts.pattern;
  filter += L'\0';
  const std::wstring title = WidenCp1251(texts.title);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  g_shell.modulePath[0] = L'\0';
  dialog.lpstrFile = g_shell.modulePath;
  dialog.nMaxFile = static_cast<DWORD>(std::size(g_shell.modulePath));
  dialog.lpstrTitle = title.c_str();
  dialog.lpstrDefExt = texts.extension;
  // The current directory stays where it was: left in the firmware's folder, it would hold a
  // USB stick busy, and the stick could not be removed safely while the program runs.
  // OFN_NOCHANGEDIR is documented as having no effect on the open dialog: the directory is
  // put back here whatever the dialog did with it.
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  const CurrentDirectoryKept kept;
  if (GetOpenFileNameW(&dialog)) return 0;
  return CommDlgExtendedError() != 0 ? -1 : 1;
}

bool DfuFileExists() {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(LongPathForm(g_cuFileInfo.path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}
