/*
 * Checks, character for character, the text that reports a DFU operation record. Two tests compare
 * whole reports, which fixes the order of the lines and the number formats. The table tests vary
 * one field at a time through the Record helper and compare just the line that field feeds, cut
 * out of the report by LineOf. The last two tests cover the shorter texts that need no record: one
 * made from an error code, one from a message.
 */
#include "dfu/dfu_status_text.h"

#include <gtest/gtest.h>

#include <string>

#include "dfuse/dfuse_codes.h"

namespace {

// The parameters follow the order of the report's lines, from the error code down to the percent,
// with the state before the status. They are all integers that convert into one another, so two
// swapped arguments still compile. Fields without a parameter, such as the current address, keep
// their defaults.
DfuOperationRecord Record(std::uint32_t errorCode, std::int32_t operation, std::uint16_t transferSize,
                          std::uint8_t state, std::uint8_t status, std::uint32_t request, std::uint32_t block,
                          std::uint32_t length, std::uint8_t percent) {
  DfuOperationRecord record{};
  record.errorCode = errorCode;
  record.operation = operation;
  record.transferSize = transferSize;
  record.dfuStatus.bState = state;
  record.dfuStatus.bStatus = status;
  record.currentRequest = request;
  record.currentBlock = block;
  record.currentLength = length;
  record.percent = percent;
  return record;
}

TEST(DfuStatusReport, WriteErrorGivesEveryLineInOrder) {
  // The transfer size and the percent print in decimal, the block and the length in hexadecimal
  // padded to four digits: 5 becomes 0x0005 and 2048 becomes 0x0800. The request line keeps a full
  // stop and a space before its newline.
  const DfuOperationRecord record = Record(0x1234500B, DFU_OP_UPGRADE, 2048, 10, 3, 0x0F000000, 5, 2048, 37);
  EXPECT_EQ(DfuStatusReportText(record),
            "Target: 00\n"
            "Error Code: DFU error\n"
            "Operation: UPGRADE\n"
            "TransferSize: 2048\n"
            "DFU State: STATE_DFU_ERROR\n"
            "DFU Status: STATUS_errWRITE\n"
            "Request: Get Status Request. \n"
            "CurrentNBlock: 0x0005\n"
            "CurrentLength: 0x0800\n"
            "Percent: 37%\n");
}

TEST(DfuStatusReport, EraseRecordHasNoOperationLineAndLargeNumbersKeepTheirDigits) {
  const DfuOperationRecord record =
      Record(0x1234500A, DFU_OP_ERASE, 1024, 4, 0, 0x0D000000, 0x12345, 0x10000, 100);
  // Four digits are a minimum width and not a limit: 0x12345 and 0x10000 print all five digits. As
  // an erase has no operation line, the transfer size follows directly on the error code.
  EXPECT_EQ(DfuStatusReportText(record),
            "Target: 00\n"
            "Error Code: Unexpected error\n"
            "TransferSize: 1024\n"
            "DFU State: STATE_DFU_DOWNLOAD_BUSY\n"
            "DFU Status: STATUS_OK\n"
            "Request: Download Request. \n"
            "CurrentNBlock: 0x12345\n"
            "CurrentLength: 0x10000\n"
            "Percent: 100%\n");
}

// One line of the report, the one that starts with `prefix`.
std::string LineOf(const std::string& text, const std::string& prefix) {
  // Searching for the newline together with the prefix ties the match to the start of a line. It
  // also means that the first line of a report, which has no newline before it, cannot be found
  // this way.
  const std::size_t start = text.find("\n" + prefix);
  // A missing line comes back as an empty string, which the operation table uses to expect that no
  // such line is printed.
  if (start == std::string::npos) return "";
  const std::size_t end = text.find('\n', start + 1);
  // The count end - start takes in the closing newline: with start 10 and end 30 the result is
  // characters 11 to 30, so expected lines have to end in a newline too. If no newline follows,
  // end is npos and substr returns the rest of the text.
  return text.substr(start + 1, end - start);
}

struct ErrorCase {
  std::uint32_t code;
  const char* line;
};

// Codes without a text of their own print as eight hexadecimal digits. The gaps 0x1234500D and
// 0x1234500F on either side of the verify error are such codes, and so is plain 0, because the
// no-error text belongs to 0x12340000.
TEST(DfuStatusReport, ErrorCodeLines) {
  const ErrorCase cases[] = {
      {0x12340000, "Error Code: no error (!)\n"},
      {0x12345001, "Error Code: Unable to launch operation (Thread problem)\n"},
      {0x12345007, "Error Code: DFU already running\n"},
      {0x12345008, "Error Code: Bad parameter\n"},
      {0x12345009, "Error Code: Bad state machine in firmware\n"},
      {0x1234500A, "Error Code: Unexpected error\n"},
      {0x1234500B, "Error Code: DFU error\n"},
      {0x1234500C, "Error Code: Retry error\n"},
      {0x1234500D, "Error Code: Unknown error 0x1234500D. \n"},
      {0x1234500E, "Error Code: Verify error\n"},
      {0x1234500F, "Error Code: Unknown error 0x1234500F. \n"},
      {0x12346005, "Error Code: Unknown error 0x12346005. \n"},
      {0x00000000, "Error Code: Unknown error 0x00000000. \n"},
  };
  for (const ErrorCase& c : cases) {
    const DfuOperationRecord record = Record(c.code, DFU_OP_UPGRADE, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(LineOf(DfuStatusReportText(record), "Error Code:"), c.line) << std::hex << c.code;
  }
}

struct OperationCase {
  std::int32_t operation;
  const char* line;  // "" for none
};

// Operations 3, 5 and -1 print no operation line, so an erase and an unknown code look the same in
// the report.
TEST(DfuStatusReport, OperationLines) {
  const OperationCase cases[] = {
      {0, "Operation: DETACH\n"}, {1, "Operation: RETURN\n"}, {2, "Operation: UPLOAD\n"},
      {3, ""},                    {4, "Operation: UPGRADE\n"}, {5, ""},
      {-1, ""},
  };
  for (const OperationCase& c : cases) {
    const std::string text = DfuStatusReportText(Record(DFUSE_OP_DFU_ERROR, c.operation, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(LineOf(text, "Operation:"), c.line) << c.operation;
    // Checked on each row to show that a missing operation line removes that line alone and the
    // report goes on behind it.
    EXPECT_EQ(LineOf(text, "TransferSize:"), "TransferSize: 0\n") << c.operation;
  }
}

// Shared by the state and the status tables, which both vary a single byte of dfuStatus.
struct ByteCase {
  std::uint8_t value;
  const char* line;
};

// Names exist for 0 to 10. The first value past them, 11, and the largest, 0xFF, print as two
// hexadecimal digits instead.
TEST(DfuStatusReport, StateLines) {
  const ByteCase cases[] = {
      {0, "DFU State: STATE_IDLE\n"},
      {1, "DFU State: STATE_DETACH\n"},
      {2, "DFU State: STATE_DFU_IDLE\n"},
      {3, "DFU State: STATE_DFU_DOWNLOAD_SYNC\n"},
      {4, "DFU State: STATE_DFU_DOWNLOAD_BUSY\n"},
      {5, "DFU State: STATE_DFU_DOWNLOAD_IDLE\n"},
      {6, "DFU State: STATE_DFU_MANIFEST_SYNC\n"},
      {7, "DFU State: STATE_DFU_MANIFEST\n"},
      {8, "DFU State: STATE_DFU_MANIFEST_WAIT_RESET\n"},
      {9, "DFU State: STATE_DFU_UPLOAD_IDLE\n"},
      {10, "DFU State: STATE_DFU_ERROR\n"},
      {11, "DFU State: (Unknown 0x0B)\n"},
      {0xFF, "DFU State: (Unknown 0xFF)\n"},
  };
  for (const ByteCase& c : cases) {
    // The value goes in as the fourth argument, the state; StatusLines passes its value one place
    // later. Each test leaves the other byte at 0.
    const std::string text = DfuStatusReportText(Record(DFUSE_OP_DFU_ERROR, 4, 0, c.value, 0, 0, 0, 0, 0));
    EXPECT_EQ(LineOf(text, "DFU State:"), c.line) << int{c.value};
  }
}

// Names exist for 0 to 15 here, five more than for the states, so the two fields need separate
// bounds: 11 is a named status but an unknown state.
TEST(DfuStatusReport, StatusLines) {
  const ByteCase cases[] = {
      {0, "DFU Status: STATUS_OK\n"},
      {1, "DFU Status: STATUS_errTARGET\n"},
      {2, "DFU Status: STATUS_errFILE\n"},
      {3, "DFU Status: STATUS_errWRITE\n"},
      {4, "DFU Status: STATUS_errERASE\n"},
      {5, "DFU Status: STATUS_errCHECK_ERASE\n"},
      {6, "DFU Status: STATUS_errPROG\n"},
      {7, "DFU Status: STATUS_errVERIFY\n"},
      {8, "DFU Status: STATUS_errADDRESS\n"},
      {9, "DFU Status: STATUS_errNOTDONE\n"},
      {10, "DFU Status: STATUS_errFIRMWARE\n"},
      {11, "DFU Status: STATUS_errVENDOR\n"},
      {12, "DFU Status: STATUS_errUSBR\n"},
      {13, "DFU Status: STATUS_errPOR\n"},
      {14, "DFU Status: STATUS_errUNKNOWN\n"},
      {15, "DFU Status: STATUS_errSTALLEDPKT\n"},
      {16, "DFU Status: (Unknown 0x10)\n"},
      {0xFF, "DFU Status: (Unknown 0xFF)\n"},
  };
  for (const ByteCase& c : cases) {
    const std::string text = DfuStatusReportText(Record(DFUSE_OP_DFU_ERROR, 4, 0, 0, c.value, 0, 0, 0, 0));
    EXPECT_EQ(LineOf(text, "DFU Status:"), c.line) << int{c.value};
  }
}

struct RequestCase {
  std::uint32_t request;
  const char* line;
};

// The named requests count up in the top byte from 0x02 to 0x16, and the rows for 0x01000000 and
// 0x17000000 lie just outside on either side.
TEST(DfuStatusReport, RequestLines) {
  const RequestCase cases[] = {
      {0x02000000u, "Request: Getting Device Descriptor. \n"},
      {0x03000000u, "Request: Getting DFU Descriptor. \n"},
      {0x04000000u, "Request: Getting String Descriptor. \n"},
      {0x05000000u, "Request: Getting amount of configurations. \n"},
      {0x06000000u, "Request: Getting Configuration Descriptor. \n"},
      {0x07000000u, "Request: Getting amount of interfaces. \n"},
      {0x08000000u, "Request: Getting amount of alternates. \n"},
      {0x09000000u, "Request: Getting interface Descriptor. \n"},
      {0x0A000000u, "Request: Opening device. \n"},
      {0x0B000000u, "Request: Closing device. \n"},
      {0x0C000000u, "Request: Detach Request. \n"},
      {0x0D000000u, "Request: Download Request. \n"},
      {0x0E000000u, "Request: Upload Request. \n"},
      {0x0F000000u, "Request: Get Status Request. \n"},
      {0x10000000u, "Request: Clear Status Request. \n"},
      {0x11000000u, "Request: Get State Request. \n"},
      {0x12000000u, "Request: Abort Request. \n"},
      {0x13000000u, "Request: Selecting target. \n"},
      {0x14000000u, "Request: Awaiting UNPLUG EVENT. \n"},
      {0x15000000u, "Request: Awaiting PLUG EVENT. \n"},
      {0x16000000u, "Request: Identifying device after reenumeration. \n"},
      // The whole 32-bit value is compared.
      {0x00000000u, "Request: (unknown 0x00000000). \n"},
      {0x01000000u, "Request: (unknown 0x01000000). \n"},
      {0x17000000u, "Request: (unknown 0x17000000). \n"},
      {0x0F000001u, "Request: (unknown 0x0F000001). \n"},
      {0xFF000000u, "Request: (unknown 0xFF000000). \n"},
  };
  for (const RequestCase& c : cases) {
    const std::string text = DfuStatusReportText(Record(DFUSE_OP_DFU_ERROR, 4, 0, 0, 0, c.request, 0, 0, 0));
    EXPECT_EQ(LineOf(text, "Request:"), c.line) << std::hex << c.request;
  }
}

// Without a launched operation there are no further fields to print, so the text stops after the
// error line. Its wording is that of the full report, for a named code as well as for the numeric
// fallback.
TEST(DfuStatusReport, NothingLaunchedGivesTheCodeOnly) {
  EXPECT_EQ(DfuCodeReportText(0x12346005), "Target: 00\nError Code: Unknown error 0x12346005. \n");
  EXPECT_EQ(DfuCodeReportText(0x1234500C), "Target: 00\nError Code: Retry error\n");
}

// The message is appended as it stands, with no newline at the end; an empty message leaves the
// prefix and its trailing space.
TEST(DfuTargetError, TextBehindTheTargetNumber) {
  EXPECT_EQ(DfuTargetErrorText("Unable to find data for that device/target from the file ..."),
            "Target 00: Unable to find data for that device/target from the file ...");
  EXPECT_EQ(DfuTargetErrorText(""), "Target 00: ");
}

}  // namespace
