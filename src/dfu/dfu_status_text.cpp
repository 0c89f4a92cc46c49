#include "dfu/dfu_status_text.h"

#include <cstdarg>
#include <cstdio>

#include "dfuse/dfuse_codes.h"

namespace {

// The target is always alternate setting 0.
constexpr int kTarget = 0;

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  char line[128];
  va_list values;
  va_start(values, format);
  std::vsnprintf(line, sizeof line, format, values);
  va_end(values);
  return line;
}

std::string ErrorCodeLine(std::uint32_t code) {
  switch (code) {
    case DFUSE_NOERROR:
      return "Error Code: no error (!)\n";
    case DFUSE_OP_THREAD:
      return "Error Code: Unable to launch operation (Thread problem)\n";
    case DFUSE_OP_ALREADY_RUNNING:
      return "Error Code: DFU already running\n";
    case DFUSE_OP_BAD_PARAMETER:
      return "Error Code: Bad parameter\n";
    case DFUSE_OP_BAD_STATE:
      return "Error Code: Bad state machine in firmware\n";
    case DFUSE_OP_UNEXPECTED:
      return "Error Code: Unexpected error\n";
    case DFUSE_OP_DFU_ERROR:
      return "Error Code: DFU error\n";
    case DFUSE_OP_RETRY:
      return "Error Code: Retry error\n";
    case DFUSE_OP_VERIFY:
      return "Error Code: Verify error\n";
    default:
      return Format("Error Code: Unknown error 0x%08X. \n", static_cast<unsigned>(code));
  }
}

const char* OperationLine(std::int32_t operation) {
  switch (operation) {
    case DFU_OP_DETACH:
      return "Operation: DETACH\n";
    case DFU_OP_RETURN:
      return "Operation: RETURN\n";
    case DFU_OP_UPLOAD:
      return "Operation: UPLOAD\n";
    case DFU_OP_UPGRADE:
      return "Operation: UPGRADE\n";
    default:
      return "";
  }
}

constexpr const char* kStateNames[] = {
    "STATE_IDLE",
    "STATE_DETACH",
    "STATE_DFU_IDLE",
    "STATE_DFU_DOWNLOAD_SYNC",
    "STATE_DFU_DOWNLOAD_BUSY",
    "STATE_DFU_DOWNLOAD_IDLE",
    "STATE_DFU_MANIFEST_SYNC",
    "STATE_DFU_MANIFEST",
    "STATE_DFU_MANIFEST_WAIT_RESET",
    "STATE_DFU_UPLOAD_IDLE",
    "STATE_DFU_ERROR",
};

constexpr const char* kStatusNames[] = {
    "STATUS_OK",          "STATUS_errTARGET",  "STATUS_errFILE",         "STATUS_errWRITE",
    "STATUS_errERASE",    "STATUS_errCHECK_ERASE", "STATUS_errPROG",     "STATUS_errVERIFY",
    "STATUS_errADDRESS",  "STATUS_errNOTDONE", "STATUS_errFIRMWARE",     "STATUS_errVENDOR",
    "STATUS_errUSBR",     "STATUS_errPOR",     "STATUS_errUNKNOWN",      "STATUS_errSTALLEDPKT",
};

// Request codes carry the step number (2 to 22) in the most significant byte.
constexpr const char* kRequestTexts[] = {
    "Getting Device Descriptor.",
    "Getting DFU Descriptor.",
    "Getting String Descriptor.",
    "Getting amount of configurations.",
    "Getting Configuration Descriptor.",
    "Getting amount of interfaces.",
    "Getting amount of alternates.",
    "Getting interface Descriptor.",
    "Opening device.",
    "Closing device.",
    "Detach Request.",
    "Download Request.",
    "Upload Request.",
    "Get Status Request.",
    "Clear Status Request.",
    "Get State Request.",
    "Abort Request.",
    "Selecting target.",
    "Awaiting UNPLUG EVENT.",
    "Awaiting PLUG EVENT.",
    "Identifying device after reenumeration.",
};
constexpr std::uint32_t kFirstRequestStep = 2;
constexpr std::uint32_t kRequestCount = sizeof kRequestTexts / sizeof kRequestTexts[0];

std::string StateLine(std::uint8_t state) {
  if (state < sizeof kStateNames / sizeof kStateNames[0]) return Format("DFU State: %s\n", kStateNames[state]);
  return Format("DFU State: (Unknown 0x%02X)\n", static_cast<unsigned>(state));
}

std::string StatusLine(std::uint8_t status) {
  if (status < sizeof kStatusNames / sizeof kStatusNames[0]) return Format("DFU Status: %s\n", kStatusNames[status]);
  return Format("DFU Status: (Unknown 0x%02X)\n", static_cast<unsigned>(status));
}

std::string RequestLine(std::uint32_t request) {
  const std::uint32_t step = request >> 24;
  if ((request & 0x00FFFFFFu) == 0 && step >= kFirstRequestStep && step < kFirstRequestStep + kRequestCount) {
    return Format("Request: %s \n", kRequestTexts[step - kFirstRequestStep]);
  }
  return Format("Request: (unknown 0x%08X). \n", static_cast<unsigned>(request));
}

std::string TargetLine() { return Format("Target: %02i\n", kTarget); }

}  // namespace

std::string DfuStatusReportText(const DfuOperationRecord& record) {
  // The packed fields are read by value.
  const std::uint16_t transferSize = record.transferSize;
  const std::uint32_t request = record.currentRequest;
  const std::uint32_t block = record.currentBlock;
  const std::uint32_t length = record.currentLength;
  const std::uint32_t errorCode = record.errorCode;
  std::string text = TargetLine();
  text += ErrorCodeLine(errorCode);
  text += OperationLine(record.operation);
  text += Format("TransferSize: %i\n", static_cast<int>(transferSize));
  text += StateLine(record.dfuStatus.bState);
  text += StatusLine(record.dfuStatus.bStatus);
  text += RequestLine(request);
  text += Format("CurrentNBlock: 0x%04X\n", static_cast<unsigned>(block));
  text += Format("CurrentLength: 0x%04X\n", static_cast<unsigned>(length));
  text += Format("Percent: %i%%\n", static_cast<int>(record.percent));
  return text;
}

std::string DfuCodeReportText(std::uint32_t errorCode) { return TargetLine() + ErrorCodeLine(errorCode); }

std::string DfuTargetErrorText(const char* text) {
  return "Target " + Format("%02i", kTarget) + ": " + (text != nullptr ? text : "");
}
