#pragma once
// The status report and the target error, shown in boxes with the error icon. Both
// return after the box is closed.
#include <cstdint>

#include "dfuse/dfu_operation_record.h"

void ShowDfuStatusReport(const DfuOperationRecord& record);

// The report of an operation that never reached the device: its error code only.
void ShowDfuCodeReport(std::uint32_t errorCode);

void ShowDfuTargetError(const char* text);
