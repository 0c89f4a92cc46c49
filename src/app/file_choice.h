#pragma once
// Choosing a firmware file and finding it again. Main thread only.
#include <windows.h>

constexpr int FILE_KIND_DFU = 0;
constexpr int FILE_KIND_TFT = 1;

// The open-file dialog for a firmware file: 0 chosen (full path in g_shell.modulePath),
// 1 cancelled, -1 the dialog failed.
int ChooseFirmwareFile(HWND owner, int kind);

// True when the path of the chosen control-unit file names an existing entry (looked up in
// its long form when it is longer than MAX_PATH).
bool DfuFileExists();
