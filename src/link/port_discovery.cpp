// Finding the instrument's COM port, configuring it, and opening and closing the link.
#include <windows.h>

#include "link/commands.h"
#include "link/link.h"
#include "link/link_state.h"
#include "link/port_path.h"
#include "link/port_settings.h"
#include "link/write_limit.h"
#include "panel/panel_helpers.h"

LinkState g_link{};

namespace {

constexpr DWORD kNameChars = 128;
constexpr DWORD kDataBytes = 128;
constexpr UINT kSimpleBeep = 0xFFFFFFFF;

HANDLE OpenPortPath(const char* path, DWORD flags) {
  const HANDLE port =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
  return port == INVALID_HANDLE_VALUE ? nullptr : port;
}

void ForgetPort() {
  if (g_link.port != nullptr) {
    CloseHandle(g_link.port);
    g_link.port = nullptr;
  }
}

// Walks the registered serial ports in registry order and keeps the first whose device
// identifies as an instrument; its path is left in path. False when none did.
bool FindInstrumentPort(char* path, std::size_t pathSize) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  bool found = false;
  for (DWORD index = 0; !found; ++index) {
    char name[kNameChars] = {};
    unsigned char data[kDataBytes] = {};
    DWORD nameChars = kNameChars;
    DWORD dataBytes = kDataBytes;
    // A name or data too long for its buffer ends the search like the end of the list.
    if (RegEnumValueA(key, index, name, &nameChars, nullptr, nullptr, data, &dataBytes) != ERROR_SUCCESS) {
      break;
    }
    if (!BuildPortPath(data, dataBytes < kDataBytes ? dataBytes : kDataBytes, path, pathSize)) {
      continue;
    }
    g_link.port = OpenPortPath(path, FILE_ATTRIBUTE_NORMAL);
    if (g_link.port == nullptr) {
      continue;
    }
    found = ConfigurePort() == 1 && IdentifyDevice() == 1;
    if (!found) {
      ForgetPort();
    }
  }
  RegCloseKey(key);
  return found;
}

}  // namespace

void SetLinkNotifyWindow(HWND window) { g_link.notifyWindow = window; }

bool LinkIsOpen() { return g_link.port != nullptr; }

bool LinkIsDuplex() { return g_link.port != nullptr && g_link.reader != nullptr; }

int ConfigurePort() {
  if (g_link.port == nullptr) {
    return 0;
  }
  DCB read{};
  read.DCBlength = sizeof read;
  // Reads take only what is waiting, so they need no limit. A write is bounded: a device that
  // stops taking data (a paired radio port that never connects, an instrument that hangs)
  // would otherwise hold the writing thread, or the port search on the main thread, for ever.
  const WriteLimit writeLimit = SerialWriteLimit(CBR_115200);
  COMMTIMEOUTS timeouts{};
  timeouts.WriteTotalTimeoutMultiplier = writeLimit.perByteMs;
  timeouts.WriteTotalTimeoutConstant = writeLimit.constantMs;
  bool ok = GetCommState(g_link.port, &read) != FALSE;
  if (ok) {
    DCB settings = LinkPortSettings(read);
    ok = SetCommState(g_link.port, &settings) != FALSE && SetCommTimeouts(g_link.port, &timeouts) != FALSE;
  }
  if (!ok) {
    CloseLink();
    MessageBeep(kSimpleBeep);
    return 0;
  }
  SetupComm(g_link.port, kLinkInputQueue, kLinkOutputQueue);
  PurgeComm(g_link.port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  return 1;
}

HANDLE OpenLink(bool duplex) {
  // A held port is dropped. Threads still running on it are ended too: left alone they would
  // keep a closed handle whose value the next open may reuse.
  CloseLink();
  char path[4 + kDataBytes + 1] = {};
  if (!FindInstrumentPort(path, sizeof path)) {
    MessageBeep(kSimpleBeep);
    ForgetPort();
    return nullptr;
  }
  // The threads need overlapped I/O: open the chosen port again for it.
  ForgetPort();
  g_link.port = OpenPortPath(path, FILE_FLAG_OVERLAPPED);
  if (g_link.port == nullptr) {
    return nullptr;
  }
  // Some serial drivers reset their settings when the port is opened again.
  if (ConfigurePort() != 1) {
    return nullptr;
  }
  if (!StartLinkThreads(duplex)) {
    ForgetPort();
    return nullptr;
  }
  return g_link.port;
}

void CloseLink() { StopLinkThreads(); }

int AskReconnect(HWND notifyWindow, bool duplex) {
  MessageBeep(kSimpleBeep);
  const int answer =
      CenteredMessageBox("Отсутствует связь с прибором!\n\nПопытаться соединиться ещё раз?", MB_ICONWARNING | MB_YESNO);
  if (answer != IDYES) {
    ClearCommandQueue();
    return RECONNECT_DECLINED;
  }
  g_link.notifyWindow = notifyWindow;
  CloseLink();
  if (OpenLink(duplex) == nullptr) {
    return RECONNECT_FAILED;
  }
  const LinkCommand inFlight = InFlightCommand();
  if (inFlight.kind != CMD_NONE) {
    return SendCommand(inFlight) == 0 ? RECONNECT_OK : RECONNECT_FAILED;
  }
  return RECONNECT_OK;
}
