#pragma once
// The status report: the DfuSe kit's view of an operation as a multi-line English text,
// and the short error texts behind the target number. Pure functions of their inputs.
#include <cstdint>
#include <string>

#include "dfuse/dfu_operation_record.h"

// The ten lines of the report, in their fixed order; the operation line is left out for
// codes that have no text of their own (ERASE among them).
std::string DfuStatusReportText(const DfuOperationRecord& record);

// The report of an operation that never reached the device (the .dfu file could not be
// read): the target line and the error code line only, since every other line would
// describe a device that was not asked anything.
std::string DfuCodeReportText(std::uint32_t errorCode);

// "Target 00: <text>".
std::string DfuTargetErrorText(const char* text);
