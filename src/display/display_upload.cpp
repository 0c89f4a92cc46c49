// The display firmware upload: the .tft file goes, block by block, to the display controller
// behind the instrument's pass-through. It has no thread of its own: the replies that the
// link delivers to MainWindow drive it, each judged by the reply rule.
#include "display/display_upload.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "display/reply_pieces.h"
#include "display/reply_rule.h"
#include "display/upload_plan.h"
#include "diag/diag_output.h"
#include "firmware/firmware_files.h"
#include "link/commands.h"
#include "link/device_identity.h"
#include "link/link.h"
#include "link/link_io.h"
#include "link/trace_excerpt.h"
#include "panel/control_ids.h"
#include "panel/instructions.h"
#include "panel/next_offer.h"
#include "panel/panel_helpers.h"
#include "panel/private_messages.h"
#include "panel/progress.h"
#include "panel/workflow_state.h"
#include "text/window_text.h"

namespace {

constexpr UINT kProgressTickMs = 500;
constexpr DWORD kPanelSettleMs = 100;
constexpr DWORD kResetPauseMs = 2000;
constexpr UINT kSimpleBeep = 0xFFFFFFFF;
// A reply can only follow the end of its command's write; the writing thread may note that
// end a moment after the reply's bytes were read. Bytes that come while the write is still
// under way after this grace cannot answer it.
constexpr std::uint32_t kWriteEndGraceMs = 50;
constexpr std::size_t kDropTraceChars = 7;

// The upload's data. The file is open from the start until the end of data, the failure
// path or the abandonment; the progress timer runs from the answer to "connect" until then.
struct DisplayUpload {
  HANDLE file;  // nullptr when none
  std::uint32_t totalSize;
  std::uint32_t remaining;  // bytes not yet read and submitted
  unsigned char blockBuffer[TFT_BLOCK_SIZE];  // CMD_RAW_DATA points here until it is sent
  int retryCount;
  int progress;  // percent sent and acknowledged, read by the timer
  UINT_PTR progressTimer;
  UINT_PTR replyWatchdog;  // runs while a command of the upload awaits its reply
  ReplyPieces pieces;      // duplex link: the pieces of the reply so far
};

DisplayUpload g_upload{};

HWND Control(int id) { return GetDlgItem(g_shell.UpdatePanel, id); }

void CloseTftFile() {
  if (g_upload.file != nullptr) {
    CloseHandle(g_upload.file);
    g_upload.file = nullptr;
  }
}

void CALLBACK UploadProgressTimerProc(HWND, UINT, UINT_PTR, DWORD) { ReportProgress(PHASE_WRITE_LCD, g_upload.progress); }

void StartProgressTimer() {
  if (g_upload.progressTimer == 0) {
    g_upload.progressTimer = SetTimer(nullptr, 0, kProgressTickMs, UploadProgressTimerProc);
  }
}

void StopProgressTimer() {
  if (g_upload.progressTimer != 0) {
    KillTimer(nullptr, g_upload.progressTimer);
    g_upload.progressTimer = 0;
  }
}

void StopReplyWatchdog() {
  if (g_upload.replyWatchdog != 0) {
    KillTimer(nullptr, g_upload.replyWatchdog);
    g_upload.replyWatchdog = 0;
  }
}

// No reply in time: the same way as the exchange thread's time-out. A tick of a watch that
// was stopped meanwhile is passed over.
void CALLBACK ReplyWatchdogProc(HWND, UINT, UINT_PTR timer, DWORD) {
  if (timer != g_upload.replyWatchdog) {
    return;
  }
  StopReplyWatchdog();
  SendMessageA(g_shell.MainWindow, WM_LINK_TIMEOUT, 0, 0);
}

void WatchForReply() {
  StopReplyWatchdog();
  g_upload.replyWatchdog =
      SetTimer(nullptr, 0, ReplyWatchLimitMs(LinkIsDuplex(), postWriteDelayMs.load()), ReplyWatchdogProc);
}

bool UploadCommandInFlight() { return LinkIsOpen() && IsUploadCommand(InFlightCommand().kind); }

// A duplex link would wait for the reply to the command just handed over for ever: the
// watch starts with the hand-over. An exchange link's watch starts when its write is done.
void ArmReplyWatchdog() {
  StopReplyWatchdog();
  if (LinkIsDuplex() && UploadCommandInFlight()) {
    WatchForReply();
  }
}

void Pause(int milliseconds) {
  if (milliseconds > 0) {
    Sleep(static_cast<DWORD>(milliseconds));
  }
}

// Opens the port in exchange mode; without an instrument, asks until the link is open in
// duplex mode or the user declines. False when declined.
bool EnsureLink() {
  if (LinkIsOpen() || OpenLink(false) != nullptr) {
    return true;
  }
  for (;;) {
    const int result = AskReconnect(g_shell.MainWindow, true);
    if (result == RECONNECT_OK && LinkIsOpen()) {
      return true;
    }
    if (result != RECONNECT_OK && result != RECONNECT_FAILED) {
      return false;
    }
  }
}

// Opens the chosen file and reads its size; false (nothing open) when either fails or the
// size cannot be announced.
bool OpenTftFile(const wchar_t* path) {
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  if ((low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) ||
      !UploadSizeFits((static_cast<std::uint64_t>(high) << 32) | low)) {
    CloseHandle(file);
    return false;
  }
  g_upload.file = file;
  g_upload.totalSize = low;
  g_upload.remaining = low;
  return true;
}

// Without a known series nothing could be sent and nothing would end the wait: the start is
// undone before the panel changes, and the user learns why.
void RefuseUnknownSeries() {
  CloseTftFile();
  CloseLink();
  CenteredMessageBox("Тип прибора не определён!\n\nПрошивку LCD обновить нельзя.", MB_ICONWARNING);
}

// The file is gone, held by another program or too large to announce: nothing was sent, the
// link goes, and the user learns why instead of a press that does nothing.
void RefuseUnopenedFile() {
  CloseLink();
  CenteredMessageBox("Не удаётся открыть файл прошивки LCD!\n\nПрошивку LCD обновить нельзя.", MB_ICONERROR,
                     BoxMeaning::Failure);
}

// Reads the next block into the block buffer and submits it: 1, or 0 (after a beep) when
// the file did not give the whole block.
int SendNextTftBlock() {
  const std::uint32_t count = NextBlockSize(g_upload.remaining);
  DWORD read = 0;
  if (g_upload.file == nullptr || !ReadFile(g_upload.file, g_upload.blockBuffer, count, &read, nullptr) ||
      read != count) {
    MessageBeep(kSimpleBeep);
    return 0;
  }
  SubmitCommand(LinkCommand{CMD_RAW_DATA, reinterpret_cast<std::uintptr_t>(g_upload.blockBuffer),
                            static_cast<std::int32_t>(count)});
  g_upload.remaining -= count;
  return 1;
}

void EndOfData() {
  CloseTftFile();
  StopProgressTimer();
  g_upload.progress = 0;
  ReportProgress(PHASE_WRITE_LCD, 100);
  Sleep(kResetPauseMs);
  SubmitCommand(LinkCommand{CMD_HMI_RESET, 0, 0});
  OfferNextUpdate(true);
}

void Complete() {
  CloseLink();
  if (!(g_shell.MasterMode == 1 && g_workflow.CuFileState == 1)) {
    SetInstructions("");
  }
  CenteredMessageBox("Прошивка дисплея обновлена успешно!\n\nВыключите прибор!", MB_ICONINFORMATION,
                     BoxMeaning::Success);
  EnableWindow(Control(IDC_NEW_CYCLE), TRUE);
}

// The upload is wound up before the link goes: closing the link waits for its threads and
// meanwhile handles what they were already sending (a reply, a failed write's report), which
// must find no command in flight, or the upload would fail a second time inside the first.
int FailUpload() {
  g_upload.pieces.Clear();
  CloseTftFile();
  ClearCommandQueue();
  ResetInFlightCommand();
  StopProgressTimer();
  StopReplyWatchdog();
  CloseLink();
  OfferNextUpdate(true);
  EnableWindow(Control(IDC_NEW_CYCLE), TRUE);
  ReportProgress(PHASE_WRITE_LCD, 100);
  g_upload.progress = 0;
  return -1;
}

// Bytes that are not taken as a reply, in the trace window when the link trace is on.
void TraceDropped(const char* why, const char* bytes, std::size_t count) {
  if (!g_shell.LinkTrace) {
    return;
  }
  char excerpt[kDropTraceChars + 1];
  TraceExcerpt(bytes, count, kDropTraceChars, excerpt);
  // On the window's thread: never held by a paused trace. Traffic is an argument, never a format.
  DiagNote("Dropped %s: %s\n", why, excerpt);
}

}  // namespace

void StartDisplayUpload(const wchar_t* path) {
  if (!EnsureLink()) {
    return;
  }
  if (!OpenTftFile(path)) {
    RefuseUnopenedFile();
    return;
  }
  const ModelCode model =
      UploadModelCode(g_deviceIdentity.modelCode, g_shell.MasterMode == 1, g_lcdFileInfo.modelCode);
  const LinkCommand first = FirstUploadCommand(model);
  if (first.kind == CMD_NONE) {
    RefuseUnknownSeries();
    return;
  }
  SetDlgItemText1251(g_shell.UpdatePanel, IDC_INSTRUCTIONS, INSTR_WAIT);
  SetDlgItemText1251(g_shell.UpdatePanel, IDC_STATUS_CAPTION, "Установка соединения с контроллером LCD...");
  Sleep(kPanelSettleMs);
  EnableWindow(Control(IDC_UPDATE_CU), FALSE);
  EnableWindow(Control(IDC_UPDATE_LCD), FALSE);
  EnableWindow(Control(IDC_NEW_CYCLE), FALSE);
  ClearCommandQueue();
  ResetInFlightCommand();
  g_upload.pieces.Clear();
  postWriteDelayMs = HANDSHAKE_WRITE_DELAY_MS;
  if (first.kind == CMD_LCD_PASSTHROUGH) {
    g_upload.retryCount = 1;
  }
  SubmitCommand(first);
  ArmReplyWatchdog();
}

int HandleLinkReply(const char* reply) {
  // A duplex link delivers each piece of a reply as it comes: the reply is judged once it is
  // whole, and the watch for it runs on meanwhile. An exchange link reads after its pause.
  const std::int32_t kind = InFlightCommand().kind;
  const char* whole = reply;
  if (LinkIsDuplex() && reply != nullptr) {
    // An acknowledgement before its block has gone out (a controller that answers early, or
    // a repeated one) would hand the next block over while this one is still being written.
    if (IsUploadCommand(kind) && !LinkWriteEnded(kWriteEndGraceMs)) {
      TraceDropped("before its command was written", reply, std::strlen(reply));
      return 0;
    }
    g_upload.pieces.Add(reply);
    if (!ReplyIsWhole(kind, g_upload.pieces.Text(), g_upload.pieces.Size())) {
      return 0;
    }
    whole = g_upload.pieces.Text();
  }
  StopReplyWatchdog();
  const ReplyDecision decision = DecideReply(kind, whole, g_upload.retryCount, g_upload.remaining);
  // A block is answered by one byte; more in the same read is a repeated acknowledgement.
  if (kind == CMD_RAW_DATA && LinkIsDuplex() && g_upload.pieces.Size() > 1) {
    TraceDropped("after the block's acknowledgement", g_upload.pieces.Text() + 1, g_upload.pieces.Size() - 1);
  }
  g_upload.pieces.Clear();
  if (decision.handshakeOver) {
    postWriteDelayMs = 0;
  }
  g_upload.retryCount = decision.retryCount;
  switch (decision.step) {
    case UploadStep::Fail:
      return FailUpload();
    case UploadStep::Ignore:
      break;
    case UploadStep::Submit:
      Pause(decision.pauseMs);
      SubmitCommand(FollowUpCommand(decision.next, g_upload.totalSize));
      if (decision.startProgressTimer) {
        StartProgressTimer();
      }
      break;
    case UploadStep::SendBlock:
      Pause(decision.pauseMs);
      g_upload.progress = UploadProgress(g_upload.remaining, g_upload.totalSize);
      if (SendNextTftBlock() == 0) {
        return FailUpload();
      }
      break;
    case UploadStep::EndOfData:
      Pause(decision.pauseMs);
      EndOfData();
      break;
    case UploadStep::Complete:
      Complete();
      break;
  }
  SendNextCommand();
  ArmReplyWatchdog();
  return 0;
}

int HandleLinkWriteError() {
  if (!IsUploadCommand(InFlightCommand().kind)) {
    return 0;
  }
  return FailUpload();
}

void NoteLinkWriteDone() {
  if (!LinkIsDuplex() && UploadCommandInFlight()) {
    WatchForReply();
  }
}

void StopDisplayReplyWatch() { StopReplyWatchdog(); }

bool DisplayUploadUnderWay() { return g_upload.file != nullptr; }

void AbandonDisplayUpload() {
  g_upload.pieces.Clear();
  CloseTftFile();
  ClearCommandQueue();
  ResetInFlightCommand();
  StopProgressTimer();
  StopReplyWatchdog();
  g_upload.progress = 0;
}
