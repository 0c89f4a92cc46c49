// The link's writing and reading threads, the hand-over of blocks to them, and their orderly
// end. The threads reach the main thread only through messages to the notify window.
#include <windows.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "diag/diag_output.h"
#include "link/link_io.h"
#include "link/link_state.h"
#include "link/trace_excerpt.h"
#include "link/write_limit.h"
#include "panel/private_messages.h"
#include "panel/workflow_state.h"

LinkBuffers g_linkBuffers{};
std::atomic<std::int32_t> postWriteDelayMs{0};

namespace {

constexpr DWORD kReplyLimitMs = 5000;
// How long CloseLink waits for a thread that is held elsewhere (a paused trace window, or a
// message of its own that the main thread is still handling further up its stack).
constexpr DWORD kStopLimitMs = 1500;
// How long a request that the closed port still holds may take to complete.
constexpr DWORD kCompletionLimitMs = 500;
// Pause before the reader asks again when the port refuses to wait for characters, or its
// wait ends without any: a port that fails every wait must not cost a whole core.
constexpr DWORD kReaderRetryMs = 10;
constexpr std::size_t kWriteTraceChars = 11;
constexpr std::size_t kReadTraceChars = 7;

}  // namespace

// One link thread with everything it owns. Shared by the thread and the main thread; each
// holds a reference, and the last to let go frees it, so a thread that CloseLink has to leave
// behind never touches freed memory.
struct LinkWorker {
  enum class Role { Writer, Reader, Exchange };
  Role role;
  HANDLE port;  // the thread uses it only through UsePort; closed by the main thread
  HWND notify;
  HANDLE thread;
  HANDLE stop;   // manual reset: the thread is to end
  HANDLE start;  // semaphore: one count per block handed over, never lost, never doubled
  // manual reset: set while no hand-over is being written. The main thread hands a block
  // over only while it is set, so a block is never changed or replaced under its write.
  HANDLE writeEnded;
  // The hand-over: written by the main thread before it counts up `start`, taken by the
  // thread once per count.
  const void* handedAddress;
  DWORD handedCount;
  OVERLAPPED writeRequest;
  OVERLAPPED waitRequest;
  DWORD commEvents;   // where a pending comm-event wait reports its events
  bool writePending;  // a request the port may still complete into this record
  bool waitPending;
  // Orders "stop asked" against "a message goes out" and against "the port is used": the
  // close sets `stopping` under it before it closes the port.
  CRITICAL_SECTION gate;
  bool stopping;
  bool sending;  // inside SendMessage to the notify window
  LONG references;
  ULONGLONG stopDeadline;  // main thread: when CloseLink stops waiting for the thread
};

namespace {

using Role = LinkWorker::Role;

LinkWorker* NewWorker(Role role) {
  auto* worker = new LinkWorker{};
  worker->role = role;
  worker->port = g_link.port;
  worker->notify = g_link.notifyWindow;
  worker->stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  worker->start = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
  worker->writeEnded = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  worker->writeRequest.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  worker->waitRequest.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  InitializeCriticalSection(&worker->gate);
  worker->references = 1;
  return worker;
}

bool RequestCompleted(const OVERLAPPED& request, bool pending) {
  return !pending || WaitForSingleObject(request.hEvent, kCompletionLimitMs) == WAIT_OBJECT_0;
}

void ReleaseWorker(LinkWorker* worker) {
  if (InterlockedDecrement(&worker->references) != 0) {
    return;
  }
  // The port is closed by now, which completes whatever it still held. A request that does
  // not complete keeps its record alive: leaking it is safer than freeing memory that the
  // system may still write.
  if (!RequestCompleted(worker->writeRequest, worker->writePending) ||
      !RequestCompleted(worker->waitRequest, worker->waitPending)) {
    return;
  }
  for (HANDLE handle :
       {worker->stop, worker->start, worker->writeEnded, worker->writeRequest.hEvent, worker->waitRequest.hEvent}) {
    if (handle != nullptr) {
      CloseHandle(handle);
    }
  }
  DeleteCriticalSection(&worker->gate);
  delete worker;
}

bool StopAsked(LinkWorker* worker) { return WaitForSingleObject(worker->stop, 0) == WAIT_OBJECT_0; }

// Every call of a thread on its port goes through here. The stop check and the call are one
// step under the gate, and the close sets the stop under the same gate before it closes the
// port: a thread that CloseLink had to leave behind never calls on that handle again, whose
// value may by then be another port's. FALSE with ERROR_OPERATION_ABORTED once the thread is
// to end.
template <typename Call>
BOOL UsePort(LinkWorker* worker, Call call) {
  EnterCriticalSection(&worker->gate);
  BOOL result = FALSE;
  DWORD error = ERROR_OPERATION_ABORTED;
  if (!worker->stopping) {
    result = call(worker->port);
    error = GetLastError();
  }
  LeaveCriticalSection(&worker->gate);
  SetLastError(error);
  return result;
}

// The outcome of a request whose event has been signalled (so it never waits).
BOOL RequestResult(LinkWorker* worker, OVERLAPPED& request, DWORD& transferred) {
  return UsePort(worker, [&](HANDLE port) { return GetOverlappedResult(port, &request, &transferred, FALSE); });
}

// Posts unless the thread has been asked to stop; true when posted.
bool Post(LinkWorker* worker, UINT message, WPARAM wParam, LPARAM lParam) {
  EnterCriticalSection(&worker->gate);
  const bool go = !worker->stopping;
  if (go) {
    PostMessageA(worker->notify, message, wParam, lParam);
  }
  LeaveCriticalSection(&worker->gate);
  return go;
}

// Sends and waits until the main thread has handled the message, unless the thread has been
// asked to stop. True when the thread may go on.
bool Send(LinkWorker* worker, UINT message, WPARAM wParam, LPARAM lParam) {
  EnterCriticalSection(&worker->gate);
  const bool go = !worker->stopping;
  worker->sending = go;
  LeaveCriticalSection(&worker->gate);
  if (!go) {
    return false;
  }
  SendMessageA(worker->notify, message, wParam, lParam);
  EnterCriticalSection(&worker->gate);
  worker->sending = false;
  LeaveCriticalSection(&worker->gate);
  return !StopAsked(worker);
}

// Waits for the request's event or the stop event; true when the request's event came first.
bool AwaitRequest(LinkWorker* worker, OVERLAPPED& request, DWORD limitMs, DWORD* waitResult) {
  HANDLE handles[2] = {worker->stop, request.hEvent};
  const DWORD result = WaitForMultipleObjects(2, handles, FALSE, limitMs);
  if (waitResult != nullptr) {
    *waitResult = result;
  }
  return result == WAIT_OBJECT_0 + 1;
}

// Starts the overlapped write of a block. False (with the error code kept) when the port
// refused it at once, or still holds an earlier write that never completed.
bool BeginWrite(LinkWorker* worker, const void* block, DWORD count) {
  if (worker->writePending) {
    SetLastError(ERROR_COUNTER_TIMEOUT);
    return false;
  }
  if (UsePort(worker, [&](HANDLE port) { return WriteFile(port, block, count, nullptr, &worker->writeRequest); })) {
    return true;
  }
  if (GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  worker->writePending = true;
  return true;
}

// Waits for the write and returns its byte count; false with the system's error code kept
// when the write failed. Also false (stopAsked set) when the thread is to end.
// The port's own write time-outs end a write that makes no progress, as a success with fewer
// bytes written: that is a failed write here. The thread's wait is bounded as well, a little
// beyond the port's limit, for a driver that does not keep its time-outs.
bool FinishWrite(LinkWorker* worker, DWORD count, DWORD& written, bool& stopAsked) {
  stopAsked = false;
  written = 0;
  const DWORD limitMs = WriteLimitMs(SerialWriteLimit(CBR_115200), count) + kCompletionLimitMs;
  DWORD waitResult = 0;
  if (!AwaitRequest(worker, worker->writeRequest, limitMs, &waitResult)) {
    stopAsked = waitResult == WAIT_OBJECT_0;
    if (waitResult == WAIT_TIMEOUT) {
      UsePort(worker, [&](HANDLE port) { return CancelIoEx(port, &worker->writeRequest); });
      if (WaitForSingleObject(worker->writeRequest.hEvent, kCompletionLimitMs) == WAIT_OBJECT_0) {
        worker->writePending = false;
      }
      SetLastError(ERROR_COUNTER_TIMEOUT);
    }
    return false;
  }
  worker->writePending = false;
  if (!RequestResult(worker, worker->writeRequest, written)) {
    return false;
  }
  if (written != count) {
    SetLastError(ERROR_COUNTER_TIMEOUT);
    return false;
  }
  return true;
}

// Reads up to count waiting bytes through the wait request into ReceiveBuffer and closes them
// with a zero byte. Returns the number read (0 when the read failed); false when the thread
// is to end.
bool ReadWaiting(LinkWorker* worker, DWORD count, DWORD& read) {
  read = 0;
  if (count > LINK_MAX_READ) {
    count = LINK_MAX_READ;
  }
  char* buffer = g_linkBuffers.ReceiveBuffer;
  if (!UsePort(worker, [&](HANDLE port) { return ReadFile(port, buffer, count, nullptr, &worker->waitRequest); })) {
    if (GetLastError() != ERROR_IO_PENDING) {
      if (StopAsked(worker)) {
        return false;  // the buffers may be the next link's by now
      }
      buffer[0] = '\0';
      return true;
    }
    worker->waitPending = true;
    if (!AwaitRequest(worker, worker->waitRequest, INFINITE, nullptr)) {
      return false;
    }
    worker->waitPending = false;
  }
  if (!RequestResult(worker, worker->waitRequest, read) || read > LINK_MAX_READ) {
    if (StopAsked(worker)) {
      return false;
    }
    read = 0;
  }
  buffer[read] = '\0';
  return true;
}

DWORD BytesWaiting(LinkWorker* worker) {
  COMSTAT status{};
  DWORD errors = 0;
  return UsePort(worker, [&](HANDLE port) { return ClearCommError(port, &errors, &status); }) ? status.cbInQue : 0;
}

// Starts a wait for a comm event unless one is still pending from an earlier exchange (a
// reply that came too late completes it, and the next exchange finds no bytes behind it).
// False with the error code kept when the port refused to wait.
bool BeginCommWait(LinkWorker* worker) {
  if (worker->waitPending) {
    return true;
  }
  worker->commEvents = 0;
  if (UsePort(worker, [&](HANDLE port) { return WaitCommEvent(port, &worker->commEvents, &worker->waitRequest); })) {
    return true;
  }
  if (GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  worker->waitPending = true;
  return true;
}

// One line in one call: the writing and the reading thread trace side by side.
void TraceLine(const char* head, const void* bytes, std::size_t count, std::size_t maxChars) {
  char excerpt[kWriteTraceChars + 1];
  TraceExcerpt(bytes, count, maxChars, excerpt);
  DiagPrintf("%s%s\n", head, excerpt);  // traffic is an argument, never a format
}

// Takes the hand-over that one count of `start` stands for.
void TakeHandOver(LinkWorker* worker, const void*& block, DWORD& count) {
  block = worker->handedAddress;
  count = worker->handedCount;
}

void RunWriter(LinkWorker* worker) {
  HANDLE parked[2] = {worker->stop, worker->start};
  while (WaitForMultipleObjects(2, parked, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    const void* block = nullptr;
    DWORD count = 0;
    TakeHandOver(worker, block, count);
    if (!Send(worker, WM_LINK_SENDING, count, reinterpret_cast<LPARAM>(block))) {
      return;
    }
    if (g_shell.LinkTrace) {
      TraceLine("Write  ", block, count, kWriteTraceChars);
    }
    DWORD written = 0;
    bool stopAsked = false;
    const bool sent = BeginWrite(worker, block, count) && FinishWrite(worker, count, written, stopAsked);
    const DWORD error = GetLastError();
    SetEvent(worker->writeEnded);
    if (sent) {
      if (!Post(worker, WM_LINK_SENT, written, reinterpret_cast<LPARAM>(block))) {
        return;
      }
      continue;
    }
    if (stopAsked || !Send(worker, WM_LINK_ERROR, error, 0)) {
      return;
    }
  }
}

// Waits until a character arrives; false when there is nothing to read after all: the port
// refused the wait, the wait failed or it ended without a character, and then only after a
// pause, or a port that fails every wait would have the reader spin on a whole core.
bool AwaitCharacters(LinkWorker* worker) {
  if (BeginCommWait(worker)) {
    if (!AwaitRequest(worker, worker->waitRequest, INFINITE, nullptr)) {
      return false;
    }
    worker->waitPending = false;
    DWORD unused = 0;
    if (RequestResult(worker, worker->waitRequest, unused) && (worker->commEvents & EV_RXCHAR) != 0) {
      return true;
    }
  }
  WaitForSingleObject(worker->stop, kReaderRetryMs);
  return false;
}

// Delivers whatever has arrived, as it comes. Bytes beyond one read stay in the port for the
// next one: a piece of a reply is never thrown away, and what is already waiting is read
// before the thread waits for more.
void RunReader(LinkWorker* worker) {
  UsePort(worker, [](HANDLE port) { return SetCommMask(port, EV_RXCHAR); });
  while (!StopAsked(worker)) {
    DWORD waiting = BytesWaiting(worker);
    if (waiting == 0) {
      if (!AwaitCharacters(worker)) {
        continue;
      }
      waiting = BytesWaiting(worker);
      if (waiting == 0) {
        continue;
      }
    }
    DWORD read = 0;
    if (!ReadWaiting(worker, waiting, read)) {
      return;
    }
    if (read == 0) {
      // A read that failed took nothing: nothing to deliver, and a port that keeps refusing
      // reads is asked again only after a pause.
      if (WaitForSingleObject(worker->stop, kReaderRetryMs) == WAIT_OBJECT_0) {
        return;
      }
      continue;
    }
    if (g_shell.LinkTrace) {
      TraceLine("Read   ", g_linkBuffers.ReceiveBuffer, read, kReadTraceChars);
    }
    if (!Send(worker, WM_LINK_RECEIVED, read, reinterpret_cast<LPARAM>(g_linkBuffers.ReceiveBuffer))) {
      return;
    }
  }
}

enum class ReplyWait { Arrived, TimedOut, Failed, Ended, Stop };

// Waits for a comm event with EV_RXCHAR, each wait at most kReplyLimitMs.
ReplyWait AwaitReply(LinkWorker* worker) {
  for (;;) {
    if (!BeginCommWait(worker)) {
      return ReplyWait::Failed;
    }
    DWORD waitResult = 0;
    if (!AwaitRequest(worker, worker->waitRequest, kReplyLimitMs, &waitResult)) {
      if (waitResult == WAIT_OBJECT_0) {
        return ReplyWait::Stop;
      }
      return waitResult == WAIT_TIMEOUT ? ReplyWait::TimedOut : ReplyWait::Failed;
    }
    worker->waitPending = false;
    DWORD unused = 0;
    if (!RequestResult(worker, worker->waitRequest, unused)) {
      return ReplyWait::Ended;
    }
    if ((worker->commEvents & EV_RXCHAR) != 0) {
      return ReplyWait::Arrived;
    }
  }
}

// One exchange: the write, the reply wait and the delivery. False when the thread is to end.
// The first bytes after the write are its reply, however late the thread comes to them: when
// they arrived is not known here (a loaded machine holds the thread, and a port completes a
// write when it has taken the bytes, not when the far end has), so no rule of time may drop
// them; a stray acknowledgement taken for a block's answer leaves the controller short of the
// next block, and the upload ends with a message.
bool Exchange(LinkWorker* worker) {
  UsePort(worker, [](HANDLE port) { return PurgeComm(port, PURGE_TXCLEAR | PURGE_RXCLEAR); });
  const void* block = nullptr;
  DWORD count = 0;
  TakeHandOver(worker, block, count);
  if (!Send(worker, WM_LINK_SENDING, count, reinterpret_cast<LPARAM>(block))) {
    return false;
  }
  const bool begun = BeginWrite(worker, block, count);
  const DWORD beginError = GetLastError();
  if (g_shell.LinkTrace) {
    TraceLine("Write  ", block, count, kWriteTraceChars);
    if (StopAsked(worker)) {
      return false;
    }
  }
  DWORD written = 0;
  bool stopAsked = false;
  const bool sent = begun && FinishWrite(worker, count, written, stopAsked);
  const DWORD error = begun ? GetLastError() : beginError;
  SetEvent(worker->writeEnded);
  if (!sent) {
    if (stopAsked) {
      return false;
    }
    return Post(worker, WM_LINK_ERROR, error, 0);
  }
  if (!Post(worker, WM_LINK_SENT, written, reinterpret_cast<LPARAM>(block))) {
    return false;
  }
  const std::int32_t delay = postWriteDelayMs.load();
  if (delay > 0 && WaitForSingleObject(worker->stop, static_cast<DWORD>(delay)) == WAIT_OBJECT_0) {
    return false;
  }

  const auto receive = reinterpret_cast<LPARAM>(g_linkBuffers.ReceiveBuffer);
  switch (AwaitReply(worker)) {
    case ReplyWait::Stop:
      return false;
    case ReplyWait::TimedOut:
      return Post(worker, WM_LINK_TIMEOUT, written, receive);
    case ReplyWait::Failed:
      return Post(worker, WM_LINK_WAIT_FAILED, GetLastError(), 0);
    case ReplyWait::Ended:
      return true;
    case ReplyWait::Arrived:
      break;
  }
  const DWORD waiting = BytesWaiting(worker);
  g_linkBuffers.ReceiveBuffer[0] = '\0';
  DWORD read = 0;
  if (waiting > 0 && !ReadWaiting(worker, waiting, read)) {
    return false;
  }
  if (!Post(worker, WM_LINK_RECEIVED, read, receive)) {
    return false;
  }
  if (g_shell.LinkTrace) {
    TraceLine("Read   ", g_linkBuffers.ReceiveBuffer, read, kReadTraceChars);
  }
  return !StopAsked(worker);
}

void RunExchange(LinkWorker* worker) {
  UsePort(worker, [](HANDLE port) { return SetCommMask(port, EV_RXCHAR); });
  HANDLE parked[2] = {worker->stop, worker->start};
  while (WaitForMultipleObjects(2, parked, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    if (!Exchange(worker)) {
      return;
    }
  }
}

DWORD WINAPI WorkerMain(LPVOID parameter) {
  auto* worker = static_cast<LinkWorker*>(parameter);
  switch (worker->role) {
    case Role::Writer:
      RunWriter(worker);
      break;
    case Role::Reader:
      RunReader(worker);
      break;
    case Role::Exchange:
      RunExchange(worker);
      break;
  }
  // A thread ends only when asked to: whatever it still has pending on the port is completed
  // by the port's close, which comes after this.
  ReleaseWorker(worker);
  return 0;
}

LinkWorker* LaunchWorker(Role role) {
  LinkWorker* worker = NewWorker(role);
  if (worker->stop == nullptr || worker->start == nullptr || worker->writeEnded == nullptr ||
      worker->writeRequest.hEvent == nullptr || worker->waitRequest.hEvent == nullptr) {
    ReleaseWorker(worker);
    return nullptr;
  }
  worker->references = 2;  // the link's and the thread's
  worker->thread = CreateThread(nullptr, 0, WorkerMain, worker, 0, nullptr);
  if (worker->thread == nullptr) {
    worker->references = 1;
    ReleaseWorker(worker);
    return nullptr;
  }
  return worker;
}

// What closes are ending: the threads they took from the link and the ports to close once
// those threads are done. Main thread only. A handler that runs while a close waits (a message
// the threads had already sent) may close and open the link again: its close finishes these
// too, so its open finds the port free, and the outer close then finds nothing of the new link.
std::vector<LinkWorker*> g_endingWorkers;
std::vector<HANDLE> g_endingPorts;

void AskToStop(LinkWorker* worker) {
  if (worker == nullptr) {
    return;
  }
  worker->stopDeadline = GetTickCount64() + kStopLimitMs;
  EnterCriticalSection(&worker->gate);
  worker->stopping = true;
  SetEvent(worker->stop);
  LeaveCriticalSection(&worker->gate);
  g_endingWorkers.push_back(worker);
}

bool IsSending(LinkWorker* worker) {
  EnterCriticalSection(&worker->gate);
  const bool sending = worker->sending;
  LeaveCriticalSection(&worker->gate);
  return sending;
}

// Waits for the thread's end, until its deadline, while letting the messages that threads
// send be handled, so that neither waits for the other. True when the wait is over (the
// thread ended or is left behind: it has been asked to stop, sends nothing more and frees its
// own record); false when a message was handled, after which the worker may be gone.
bool AwaitEnd(LinkWorker* worker) {
  const ULONGLONG now = GetTickCount64();
  const DWORD left = now >= worker->stopDeadline ? 0 : static_cast<DWORD>(worker->stopDeadline - now);
  if (MsgWaitForMultipleObjects(1, &worker->thread, FALSE, left, QS_SENDMESSAGE) != WAIT_OBJECT_0 + 1) {
    return true;
  }
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  return false;
}

// Ends every thread that a close took, then closes their ports and lets their records go.
void FinishEnding() {
  // Called from the handler of a message that one of the threads is still sending: answer
  // it now so the thread can see the stop and end.
  for (LinkWorker* worker : g_endingWorkers) {
    if (IsSending(worker) && InSendMessage()) {
      ReplyMessage(0);
      break;
    }
  }
  for (;;) {
    LinkWorker* running = nullptr;
    for (LinkWorker* worker : g_endingWorkers) {
      if (worker->thread != nullptr) {
        running = worker;
        break;
      }
    }
    if (running == nullptr) {
      break;
    }
    if (AwaitEnd(running)) {
      CloseHandle(running->thread);
      running->thread = nullptr;
    }
  }
  // The ports are closed after their threads ended; only then are the records let go.
  for (HANDLE port : g_endingPorts) {
    CloseHandle(port);
  }
  g_endingPorts.clear();
  std::vector<LinkWorker*> ended;
  ended.swap(g_endingWorkers);
  for (LinkWorker* worker : ended) {
    ReleaseWorker(worker);
  }
}

}  // namespace

bool StartLinkThreads(bool duplex) {
  if (duplex) {
    g_link.writer = LaunchWorker(Role::Writer);
    g_link.reader = LaunchWorker(Role::Reader);
  } else {
    g_link.writer = LaunchWorker(Role::Exchange);
    g_link.reader = nullptr;
  }
  if (g_link.writer == nullptr || (duplex && g_link.reader == nullptr)) {
    StopLinkThreads();
    return false;
  }
  return true;
}

void StopLinkThreads() {
  // The close takes what the link holds now; the link is closed from here on.
  LinkWorker* writer = g_link.writer;
  LinkWorker* reader = g_link.reader;
  g_link.writer = nullptr;
  g_link.reader = nullptr;
  if (g_link.port != nullptr) {
    g_endingPorts.push_back(g_link.port);
    g_link.port = nullptr;
  }
  AskToStop(writer);
  AskToStop(reader);
  FinishEnding();
}

namespace {

bool WriteEnded(LinkWorker* worker, DWORD graceMs) {
  return WaitForSingleObject(worker->writeEnded, graceMs) == WAIT_OBJECT_0;
}

// Gives the writing thread its next block, which it takes with one count of `start`.
void HandOver(LinkWorker* worker, const void* block, std::uint32_t count) {
  worker->handedAddress = block;
  worker->handedCount = count;
  ResetEvent(worker->writeEnded);
  ReleaseSemaphore(worker->start, 1, nullptr);
}

}  // namespace

bool LinkWriteEnded(std::uint32_t graceMs) {
  return g_link.writer == nullptr || WriteEnded(g_link.writer, graceMs);
}

int SendText(const char* text) {
  if (g_link.port == nullptr || g_link.writer == nullptr) {
    return ERR_PORT_CLOSED;
  }
  if (!WriteEnded(g_link.writer, 0)) {
    return ERR_LINK_BUSY;
  }
  std::uint32_t length = 0;
  while (length < LINK_MAX_READ && text[length] != '\0') {
    ++length;
  }
  std::memcpy(g_linkBuffers.TransmitBuffer, text, length);
  g_linkBuffers.TransmitBuffer[length] = '\0';
  HandOver(g_link.writer, g_linkBuffers.TransmitBuffer, length);
  return 0;
}

int SendBlock(const void* bytes, std::uint32_t count) {
  if (g_link.port == nullptr || g_link.writer == nullptr) {
    return ERR_PORT_CLOSED;
  }
  if (count > LINK_BUFFER_SIZE || (bytes == nullptr && count > 0)) {
    return ERR_BAD_COMMAND;
  }
  if (!WriteEnded(g_link.writer, 0)) {
    return ERR_LINK_BUSY;
  }
  if (count > 0) {
    std::memcpy(g_linkBuffers.TransmitBuffer, bytes, count);
  }
  HandOver(g_link.writer, g_linkBuffers.TransmitBuffer, count);
  return 0;
}
