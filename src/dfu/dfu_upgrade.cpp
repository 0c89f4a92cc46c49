// The upgrade front end: the erase pass, the write pass chained at its end, progress every
// 250 ms, the error reports, and the operation that sends the device out of DFU mode.
#include "dfu/dfu_upgrade.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dfu/dfu_device.h"
#include "dfu/dfu_image_choice.h"
#include "dfu/dfu_interface_class.h"
#include "dfu/dfu_pass_rules.h"
#include "dfu/dfu_status_report.h"
#include "dfuse/dfuse_kit.h"
#include "diag/diag_output.h"
#include "panel/control_ids.h"
#include "panel/panel_helpers.h"
#include "panel/workflow_state.h"

namespace {

constexpr char kNoImageText[] = "Unable to find data for that device/target from the file ...";
constexpr char kUnsupportedText[] = "This feature is not supported by this firmware.";
constexpr DWORD kExitWaitMs = 5000;
constexpr DWORD kExitPollMs = 20;
// The file dialog's 780 UTF-16 units and the long form's prefix ("\\?\UNC\" for "\\").
constexpr std::size_t kLongestPathUnits = 780 + 6;

// Owned here, touched by the main thread only.
struct DfuUpgradeState {
  DfuOperationHandle current;  // the kit operation in progress, or none
  DfuImageHandle writeImage;   // prepared for the write pass; held until that pass ends
  std::int64_t startTime;      // tick-count seconds at the last launch of a first pass or a leave
  char dfuPath[kLongestPathUnits * 3];  // UTF-8, as the kit takes it: up to three bytes a UTF-16 unit
  std::uintptr_t timer;        // the one timer that drives the ticks, 0 until one ticks
  // A pass was stopped before its end (the window closed, the session ended): the flash is
  // half-erased or half-written, and the device stays in DFU mode until a new pass starts.
  bool passCutShort;
};

DfuUpgradeState g_upgrade{};

// Seconds of the system's tick count: unlike the calendar clock it never steps back or jumps
// (a time sync, a change of the clock), so the erase bar only moves forward.
std::int64_t Now() { return static_cast<std::int64_t>(GetTickCount64() / 1000); }

void EnableNewCycle() { EnableWindow(GetDlgItem(g_shell.UpdatePanel, IDC_NEW_CYCLE), TRUE); }

void StopTimer(HWND window, UINT_PTR timerId) {
  KillTimer(window, timerId);
  if (g_upgrade.timer == timerId) g_upgrade.timer = 0;
}

DfuOperationRecord LaunchRecord(std::int32_t operation) {
  DfuOperationRecord record{};
  record.interfaceClass = kDfuInterfaceClass;
  record.operation = operation;
  record.optionWord = 0;
  std::strncpy(record.devicePath, DfuDevicePath(), sizeof record.devicePath - 1);
  return record;
}

void DestroyImage(DfuImageHandle image) {
  if (image != nullptr) DfuImage_Destroy(&image);
}

// Stops the current operation, if any, and frees the image of its record; the write image
// goes with it when it was the record's.
void StopCurrentOperation() {
  if (g_upgrade.current == nullptr) return;
  DfuOperationRecord record{};
  DfuOperation_Stop(&g_upgrade.current, &record);
  g_upgrade.current = nullptr;
  if (record.image == g_upgrade.writeImage) g_upgrade.writeImage = nullptr;
  DestroyImage(record.image);
}

// Launches the first operation of a run (the erase pass or the leave) with its image; on
// failure reports it and frees the image, which then has no other owner.
bool LaunchWithImage(DfuOperationRecord& record, DfuImageHandle image) {
  record.image = image;
  g_upgrade.startTime = Now();
  const std::uint32_t code = DfuOperation_Launch(&record, &g_upgrade.current);
  if (code == DFUSE_NOERROR) return true;
  g_upgrade.current = nullptr;
  record.errorCode = code;
  ShowDfuStatusReport(record);
  DestroyImage(image);
  return false;
}

void ChainWritePass(HWND window, UINT_PTR timerId) {
  DfuOperationRecord record{};
  DfuOperation_Stop(&g_upgrade.current, &record);
  g_upgrade.current = nullptr;
  DestroyImage(record.image);
  // The rest of the record, device path and interface class included, is reused.
  record.operation = DFU_OP_UPGRADE;
  record.image = g_upgrade.writeImage;
  const std::uint32_t code = DfuOperation_Launch(&record, &g_upgrade.current);
  if (code == DFUSE_NOERROR) return;
  record.errorCode = code;
  g_upgrade.current = nullptr;
  ShowDfuStatusReport(record);
  StopTimer(window, timerId);
  EnableNewCycle();
}

// A write the device did not let be read back stands unchecked: the trace says so, so that
// nobody takes it for a checked one. On the window's thread, so never held by a paused trace.
void TraceUncheckedWrite(const DfuOperationRecord& record) {
  std::uint8_t outcome = DFU_READ_BACK_NONE;
  std::uint8_t status = 0;
  if (!g_shell.LinkTrace || DfuOperation_GetReadBack(&record, &outcome, &status) != DFUSE_NOERROR) return;
  if (outcome == DFU_READ_BACK_NOT_OFFERED) DiagNote("DFU: firmware written, not read back: no UPLOAD offered\n");
  if (outcome == DFU_READ_BACK_REFUSED) {
    DiagNote("DFU: firmware written, not read back: UPLOAD refused, bStatus %u\n", static_cast<unsigned>(status));
  }
}

void EndWritePass(HWND window, UINT_PTR timerId) {
  DfuOperationRecord record{};
  DfuOperation_Stop(&g_upgrade.current, &record);
  g_upgrade.current = nullptr;
  g_upgrade.writeImage = nullptr;
  StopTimer(window, timerId);
  DestroyImage(record.image);
  TraceUncheckedWrite(record);
}

void EndReturn() {
  DfuOperationRecord record{};
  DfuOperation_Stop(&g_upgrade.current, &record);
  g_upgrade.current = nullptr;
  DestroyImage(record.image);
}

// The current operation is none before any box, so a tick nested in the box does nothing.
void FailOperation(HWND window, UINT_PTR timerId, TickOutcome outcome) {
  DfuOperationRecord record{};
  DfuOperation_Stop(&g_upgrade.current, &record);
  if (record.operation == DFU_OP_UPGRADE) g_upgrade.writeImage = nullptr;
  DestroyImage(record.image);
  g_upgrade.current = nullptr;
  if (outcome == TickOutcome::Unsupported) {
    CenteredMessageBox(kUnsupportedText, MB_ICONERROR, BoxMeaning::Failure);
  } else {
    ShowDfuStatusReport(record);
    StopTimer(window, timerId);
  }
  // DfuActive stays set, so the new cycle sends the device out of DFU mode.
  if (FailedPassOffersNewCycle(record.operation)) EnableNewCycle();
}

}  // namespace

// A path that is no valid UTF-16 (a lone surrogate half) or too long for the field leaves the
// field empty: the kit then finds no file, rather than another one under a mangled name.
void SetDfuFilePath(const wchar_t* path) {
  const int written = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, g_upgrade.dfuPath,
                                          static_cast<int>(sizeof g_upgrade.dfuPath), nullptr, nullptr);
  if (written == 0) g_upgrade.dfuPath[0] = '\0';
}

void ShowDfuFileNotOpened() {
  ShowDfuCodeReport(DFUSE_FILE_OPEN);
  ShowDfuTargetError(kNoImageText);
}

int StartDfuUpgrade() {
  // A leave operation launched while no timer ran ends here, if not before.
  StopCurrentOperation();
  DfuFileHandle file = nullptr;
  std::uint8_t imageCount = 0;
  const std::uint32_t openCode = DfuFile_Open(g_upgrade.dfuPath, &file, &imageCount);
  if (openCode != DFUSE_NOERROR) {
    ShowDfuCodeReport(openCode);
    ShowDfuTargetError(kNoImageText);
    EnableNewCycle();
    return 1;
  }
  DfuImageHandle image = TakeImageToWrite(file, imageCount);
  DfuFile_Close(file);
  // No image for setting 0, or one with nothing to write: either way the file holds no data
  // for the device's target, and nothing is launched.
  if (image == nullptr) {
    ShowDfuTargetError(kNoImageText);
    EnableNewCycle();
    return 1;
  }
  DfuOperationRecord record = LaunchRecord(DFU_OP_ERASE);
  if (g_upgrade.writeImage != nullptr) DfuImage_Destroy(&g_upgrade.writeImage);
  const DfuTargetEntry target = DfuTargetZero();
  // Nothing is erased that could not then be written: without a write image (out of
  // memory, data the device cannot take) the device is not touched.
  const std::uint32_t writeCode = MakeWriteImage(image, target, &g_upgrade.writeImage);
  if (writeCode != DFUSE_NOERROR) {
    record.errorCode = writeCode;
    ShowDfuStatusReport(record);
    DfuImage_Destroy(&image);
    EnableNewCycle();
    return 1;
  }
  DfuImage_Prepare(image, target, DFU_OP_ERASE, 0);
  // On failure the write image stays held until the next start.
  if (LaunchWithImage(record, image)) {
    // From here on this pass decides, as any pass does, whether the device may leave.
    g_upgrade.passCutShort = false;
    return 0;
  }
  EnableNewCycle();
  return 1;
}

void CALLBACK DfuTimerProc(HWND window, UINT, UINT_PTR timerId, DWORD) {
  if (!AdoptTimerTick(&g_upgrade.timer, timerId)) {
    KillTimer(window, timerId);
    return;
  }
  if (g_upgrade.current == nullptr) return;
  const std::int64_t elapsed = Now() - g_upgrade.startTime;
  DfuOperationRecord record{};
  DfuOperation_GetStatus(g_upgrade.current, &record);
  const TickOutcome outcome = OutcomeOfTick(record.operation, record.percent, record.errorCode);
  if (outcome == TickOutcome::Unsupported || outcome == TickOutcome::Failed) {
    FailOperation(window, timerId, outcome);
    return;
  }
  const TickProgress progress = ProgressOfTick(record.operation, record.percent, elapsed);
  if (progress.report) ReportProgress(progress.phase, progress.value);
  switch (outcome) {
    case TickOutcome::EraseEnded:
      ChainWritePass(window, timerId);
      break;
    case TickOutcome::WriteEnded:
      EndWritePass(window, timerId);
      break;
    case TickOutcome::ReturnEnded:
      EndReturn();
      break;
    default:
      break;
  }
}

int LeaveDfuMode() {
  // Sent out of DFU mode after a pass cut short, the instrument would start a half-erased or
  // half-written application: its boot loader waits for the next attempt instead.
  if (g_upgrade.passCutShort) return 1;
  // A pass still at work would share the device with the leave request: it ends first.
  StopCurrentOperation();
  if (g_upgrade.writeImage != nullptr) DfuImage_Destroy(&g_upgrade.writeImage);
  DfuOperationRecord record = LaunchRecord(DFU_OP_RETURN);
  const DfuTargetEntry target = DfuTargetZero();
  char name[256] = "";
  DfuTarget_GetName(target, name, sizeof name);
  DfuImageHandle image = nullptr;
  DfuImage_CreateForTarget(target, &image);
  DfuImage_SetName(image, name);
  DfuImage_Prepare(image, target, DFU_OP_RETURN, 0);
  return LaunchWithImage(record, image) ? 0 : 1;
}

bool DfuOperationHoldsDevice() { return g_upgrade.current != nullptr; }

bool DfuPassUnderWay() {
  if (g_upgrade.current == nullptr) return false;
  DfuOperationRecord record{};
  return DfuOperation_GetStatus(g_upgrade.current, &record) == DFUSE_NOERROR && PassUnderWay(record);
}

bool StopDfuPassInDfuMode() {
  if (!DfuPassUnderWay()) return false;
  StopCurrentOperation();
  if (g_upgrade.writeImage != nullptr) DfuImage_Destroy(&g_upgrade.writeImage);
  g_upgrade.passCutShort = true;
  return true;
}

void EndDfuOperationsAtExit() {
  if (g_upgrade.current != nullptr) {
    const DWORD start = GetTickCount();
    DfuOperationRecord record{};
    while (DfuOperation_GetStatus(g_upgrade.current, &record) == DFUSE_NOERROR && !ExitMayProceed(record) &&
           GetTickCount() - start < kExitWaitMs) {
      Sleep(kExitPollMs);
    }
  }
  StopCurrentOperation();
  if (g_upgrade.writeImage != nullptr) DfuImage_Destroy(&g_upgrade.writeImage);
}
