#include "dfu/dfu_status_report.h"

#include <windows.h>

#include <string>

#include "dfu/dfu_status_text.h"
#include "panel/panel_helpers.h"

// Each of these reports a control-unit update that failed or could not begin.
void ShowDfuStatusReport(const DfuOperationRecord& record) {
  CenteredMessageBox(DfuStatusReportText(record).c_str(), MB_ICONERROR, BoxMeaning::Failure);
}

void ShowDfuCodeReport(std::uint32_t errorCode) {
  CenteredMessageBox(DfuCodeReportText(errorCode).c_str(), MB_ICONERROR, BoxMeaning::Failure);
}

void ShowDfuTargetError(const char* text) {
  CenteredMessageBox(DfuTargetErrorText(text).c_str(), MB_ICONERROR, BoxMeaning::Failure);
}
