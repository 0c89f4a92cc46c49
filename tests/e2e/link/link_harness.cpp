/*
 * Stands in for the shell around the link and records what the link does to it. Messages reach
 * RecorderProc through a message-only window while a test pumps the queue, and DiagPrintf keeps
 * each trace line and can park its calling thread at a chosen one. The trace is locked because
 * threads other than the test's may write it. The recorded messages have no lock, so the thread
 * that first calls NotifyWindow must be the one that pumps and reads them.
 */
#include "link_harness.h"

#include <tlhelp32.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>

#include "diag/diag_output.h"
#include "link/link.h"
#include "link/link_state.h"
#include "panel/panel_helpers.h"
#include "panel/private_messages.h"
#include "panel/workflow_state.h"

// The shell's state and helpers that the link uses; the test program is the shell here.
ShellState g_shell{};
WorkflowState g_workflow{};

namespace {

std::vector<LinkMessage> g_recorded;
std::function<void(const LinkMessage&)> g_onReceived;
int g_boxAnswer = IDNO;
std::vector<std::string> g_boxTexts;
std::mutex g_traceLock;
std::vector<std::string> g_trace;
// Empty means no hold is asked for; guarded by g_traceLock.
std::string g_holdAt;
// Manual-reset and signalled at first, so waits pass straight through until HoldTraceAt resets it.
HANDLE g_traceReleased = CreateEventA(nullptr, TRUE, TRUE, nullptr);
LONG g_traceHeld = 0;

LRESULT CALLBACK RecorderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_LINK_SENDING && message <= WM_LINK_TIMEOUT) {
    LinkMessage record{message, wParam, lParam, GetTickCount64(), {}};
    if (message == WM_LINK_RECEIVED && lParam != 0) {
      // Copied by length, so zero bytes survive and the record does not rely on the sender's
      // buffer.
      record.bytes.assign(reinterpret_cast<const char*>(lParam), wParam);
    }
    g_recorded.push_back(record);
    if (message == WM_LINK_RECEIVED && g_onReceived) {
      // The handler gets the local record, so it may clear the recorded list without losing its
      // argument.
      g_onReceived(record);
    }
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// In "gps=COM5=C:\a.log" the signs are at 3 and 8, so the port is the 4 characters from 4 and the
// path starts at 9. Further '=' signs stay in the path, but a ';' would end it.
std::map<std::string, SimPort> LoadPorts() {
  // LINK_E2E_PORTS: role=COMn=log path;role=COMn=log path;...
  std::map<std::string, SimPort> ports;
  char buffer[8192] = {};
  GetEnvironmentVariableA("LINK_E2E_PORTS", buffer, sizeof buffer);
  std::stringstream entries(buffer);
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    const auto first = entry.find('=');
    const auto second = entry.find('=', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    ports[entry.substr(0, first)] = SimPort{entry.substr(first + 1, second - first - 1), entry.substr(second + 1)};
  }
  return ports;
}

}  // namespace

int CenteredMessageBox(const char* text, UINT, BoxMeaning) {
  g_boxTexts.emplace_back(text);
  return g_boxAnswer;
}

// Text over 1023 characters is cut in the trace, while the returned count is the full length.
int DiagPrintf(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  bool holdHere = false;
  {
    std::lock_guard<std::mutex> hold(g_traceLock);
    g_trace.emplace_back(text);
    holdHere = !g_holdAt.empty() && std::string(text).rfind(g_holdAt, 0) == 0;
    // Cleared at the first match, so one request holds one thread once and later lines with that
    // head pass.
    if (holdHere) g_holdAt.clear();
  }
  if (holdHere) {
    InterlockedExchange(&g_traceHeld, 1);
    // Waits outside the lock; otherwise ReleaseTrace would block on it and the thread could never
    // be let go.
    WaitForSingleObject(g_traceReleased, INFINITE);
    InterlockedExchange(&g_traceHeld, 0);
  }
  return n;
}

void HoldTraceAt(const std::string& head) {
  std::lock_guard<std::mutex> hold(g_traceLock);
  // Reset under the same lock that guards the head, so a thread that matches cannot find the event
  // still signalled.
  ResetEvent(g_traceReleased);
  g_holdAt = head;
}

void ReleaseTrace() {
  {
    std::lock_guard<std::mutex> hold(g_traceLock);
    // Also cancels a hold that no line has reached yet.
    g_holdAt.clear();
  }
  SetEvent(g_traceReleased);
}

// Exchanging 0 for 0 changes nothing and serves as an atomic read.
bool TraceIsHeld() { return InterlockedCompareExchange(&g_traceHeld, 0, 0) != 0; }

std::vector<std::string> TraceCalls() {
  std::lock_guard<std::mutex> hold(g_traceLock);
  return g_trace;
}

void ClearTrace() {
  std::lock_guard<std::mutex> hold(g_traceLock);
  g_trace.clear();
}

// Created once, on the first caller's thread; Windows runs RecorderProc on that thread only.
HWND NotifyWindow() {
  static HWND window = [] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = RecorderProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "LinkTestRecorder";
    RegisterClassA(&windowClass);
    return CreateWindowExA(0, "LinkTestRecorder", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
  }();
  return window;
}

std::vector<LinkMessage>& Recorded() { return g_recorded; }

void ClearRecorded() { g_recorded.clear(); }

void OnReceived(std::function<void(const LinkMessage&)> handler) { g_onReceived = std::move(handler); }

// The condition is tested before any pumping and once more at the deadline, so a result that
// arrives last still counts.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!done()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return done();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    MSG message;
    // The queue is drained fully, because the wait above wakes only for input that is new since
    // the last look.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  return true;
}

void PumpFor(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

bool SentMessageWaits(DWORD timeoutMs) {
  // Waits for sent messages waiting at all, not only those that came since the queue was last
  // looked at, and leaves the queue's state as it was.
  return MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0;
}

std::size_t CountOf(UINT message) {
  std::size_t count = 0;
  for (const LinkMessage& m : g_recorded) count += m.message == message ? 1 : 0;
  return count;
}

std::string LastReceivedBytes() {
  for (auto m = g_recorded.rbegin(); m != g_recorded.rend(); ++m) {
    if (m->message == WM_LINK_RECEIVED) return m->bytes;
  }
  return {};
}

// The environment is read once, at the first call; an unknown role gives an empty SimPort.
SimPort Port(const std::string& role) {
  static const std::map<std::string, SimPort> ports = LoadPorts();
  const auto found = ports.find(role);
  return found == ports.end() ? SimPort{} : found->second;
}

std::string ReceivedBy(const std::string& role) {
  std::string bytes;
  std::FILE* log = std::fopen(Port(role).logPath.c_str(), "rb");
  // A log that cannot be opened reads as nothing received, so callers may poll before it exists.
  if (log == nullptr) return bytes;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, log)) > 0) bytes.append(chunk, n);
  std::fclose(log);
  return bytes;
}

HANDLE OpenPort(const std::string& role) {
  // The device prefix is required for COM10 and above.
  const std::string path = "\\\\.\\" + Port(role).com;
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                     nullptr);
}

bool OpenLinkOn(const std::string& role, bool duplex) {
  // Set before the threads start, so their first message already has a window to go to.
  SetLinkNotifyWindow(NotifyWindow());
  g_link.port = OpenPort(role);
  if (g_link.port == INVALID_HANDLE_VALUE) {
    g_link.port = nullptr;
    return false;
  }
  return ConfigurePort() == 1 && StartLinkThreads(duplex);
}

namespace {
const char kSerialKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
}

// An empty list leaves no key at all, since the old one is removed first.
void SetSerialPorts(const std::vector<std::string>& coms) {
  RemoveSerialPortKey();
  for (std::size_t i = 0; i < coms.size(); ++i) {
    // Values are enumerated in name order; the index keeps the order asked for.
    char name[32];
    // Two digits keep name order equal to index order: "02" sorts before "10", while "2" would
    // not.
    std::snprintf(name, sizeof name, "\\Device\\LinkTest%02u", static_cast<unsigned>(i));
    SetSerialPortValue(name, REG_SZ, coms[i].c_str(), static_cast<DWORD>(coms[i].size() + 1));
  }
}

// Type and size are the caller's, so a test can also store values that are not proper port names.
void SetSerialPortValue(const std::string& name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSerialKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

void RemoveSerialPortKey() { RegDeleteKeyA(HKEY_LOCAL_MACHINE, kSerialKey); }

// Forgets the earlier texts too, so BoxTexts covers only boxes shown since this call.
void AnswerBoxesWith(int answer) {
  g_boxAnswer = answer;
  g_boxTexts.clear();
}

const std::vector<std::string>& BoxTexts() { return g_boxTexts; }

int RunningThreads() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 entry{};
  // Thread32First fails unless dwSize is set.
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // A thread snapshot covers the whole system, so the threads of other processes are filtered
    // out here.
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

bool ThreadsSettleAt(int count) {
  // Pumps while it waits, so a thread blocked in sending a message to this one can finish and end.
  return PumpUntil([count] { return RunningThreads() <= count; }, 1000);
}
