#pragma once
// What the Windows-side link tests share: a notify window that records every link message,
// a message pump with a deadline, the simulated ports, the serial-port list in the registry,
// and stand-ins for the program's shell that the link calls.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct LinkMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  ULONGLONG tick;     // GetTickCount64 at arrival
  std::string bytes;  // WM_LINK_RECEIVED: the wParam bytes at lParam, copied at arrival
};

// The recording window; created on first use on the calling (main) thread.
HWND NotifyWindow();
std::vector<LinkMessage>& Recorded();
void ClearRecorded();
// Called inside the window procedure for every WM_LINK_RECEIVED after it was recorded.
void OnReceived(std::function<void(const LinkMessage&)> handler);

// Dispatches messages until done() holds or timeoutMs passed; returns done().
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
void PumpFor(DWORD ms);
// Waits without dispatching anything until another thread has sent this one a message that
// waits to be handled; false when none came within timeoutMs.
bool SentMessageWaits(DWORD timeoutMs);
std::size_t CountOf(UINT message);
// The bytes of the last WM_LINK_RECEIVED recorded ("" when none was). Not the last record
// of any kind: on a duplex link the reader sends a reply to the window while the writer
// posts the WM_LINK_SENT of its command, and a pump handles sent messages before posted
// ones, so that SENT may be recorded after the reply it led to.
std::string LastReceivedBytes();

// A simulated port: its COM name (e.g. "COM11") and the file that logs what it received.
struct SimPort {
  std::string com;
  std::string logPath;  // Windows path of the log, readable through Wine's Z: drive
};
SimPort Port(const std::string& role);
std::string ReceivedBy(const std::string& role);  // every byte the port received so far

// Opens a port for overlapped I/O, as the link does; INVALID_HANDLE_VALUE on failure.
HANDLE OpenPort(const std::string& role);

// Opens a port directly for overlapped I/O, configures it and starts the link's threads,
// as OpenLink does once it has chosen the port. False on failure.
bool OpenLinkOn(const std::string& role, bool duplex);

// Replaces the serial-port list with values whose data are the given COM names, in this
// enumeration order; RemoveSerialPortKey deletes the key.
void SetSerialPorts(const std::vector<std::string>& coms);
void SetSerialPortValue(const std::string& name, DWORD type, const void* data, DWORD size);
void RemoveSerialPortKey();

// The answer the stand-in for CenteredMessageBox gives, and the texts it was shown.
void AnswerBoxesWith(int answer);
const std::vector<std::string>& BoxTexts();

// Threads of this process that are still running, and whether their number comes down to
// (or, for threads Wine starts for itself, below) the given count within a second.
int RunningThreads();
bool ThreadsSettleAt(int count);

// What the link wrote into the diagnostic output, one entry per call (formatted).
std::vector<std::string> TraceCalls();
void ClearTrace();

// Makes the diagnostic output hold its caller, as a paused window does, at the next call whose
// text begins with head, until ReleaseTrace.
void HoldTraceAt(const std::string& head);
void ReleaseTrace();
bool TraceIsHeld();
