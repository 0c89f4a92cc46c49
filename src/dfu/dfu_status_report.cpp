#include "dfu/dfu_status_report.h"

#include <windows.h>

#include <string>

#include "dfu/dfu_status_text.h"
#include "panel/panel_helpers.h"

void ShowDfuStatusReport(const DfuOperationRecord& record) {
  CenteredMessageBox(DfuStatusReportText(record).c_str(), MB_ICONERROR);
}

void ShowDfuCodeReport(std::uint32_t errorCode) {
  CenteredMessageBox(DfuCodeReportText(errorCode).c_str(), MB_ICONERROR);
}

void ShowDfuTargetError(const char* text) { CenteredMessageBox(DfuTargetErrorText(text).c_str(), MB_ICONERROR); }
