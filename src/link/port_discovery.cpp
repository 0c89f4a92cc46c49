// Finding the instrument's COM port, configuring it, and opening and closing the link.
#include <windows.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/link.h"
#include "link/link_state.h"
#include "link/port_devices.h"
#include "link/port_order.h"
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

// A registered serial port: its device path and its COM name.
struct RegisteredPort {
  char path[4 + kDataBytes + 1];
  std::string com;
};

// The registered serial ports in registry order. A name or data too long for its buffer ends
// the list like its end.
std::vector<RegisteredPort> RegisteredPorts() {
  std::vector<RegisteredPort> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    char name[kNameChars] = {};
    unsigned char data[kDataBytes] = {};
    DWORD nameChars = kNameChars;
    DWORD dataBytes = kDataBytes;
    if (RegEnumValueA(key, index, name, &nameChars, nullptr, nullptr, data, &dataBytes) != ERROR_SUCCESS) {
      break;
    }
    const std::size_t size = dataBytes < kDataBytes ? dataBytes : kDataBytes;
    RegisteredPort port{};
    if (!BuildPortPath(data, size, port.path, sizeof port.path)) {
      continue;
    }
    port.com = port.path + 4;  // after "\\.\"
    ports.push_back(port);
  }
  RegCloseKey(key);
  return ports;
}

// A USB port that another program held open during the search.
struct BusyPort {
  std::string com;
  std::string deviceName;
};

// Tries the registered serial ports that may be the instrument's, USB ones first (by what
// SetupAPI says of their devices; Bluetooth ports never), and keeps the first whose device
// identifies as an instrument; its path is left in path. False when none did; then `busy`
// names the first USB port that could not be opened because another program holds it.
bool FindInstrumentPort(char* path, std::size_t pathSize, BusyPort& busy) {
  const std::vector<RegisteredPort> ports = RegisteredPorts();
  const std::map<std::string, PortDevice> devices = ListPortDevices();
  std::vector<PortBus> buses;
  for (const RegisteredPort& port : ports) {
    const auto device = devices.find(PortKey(port.com));
    buses.push_back(device == devices.end() ? PortBus::Unknown : device->second.bus);
  }
  for (const std::size_t index : PortSearchOrder(buses)) {
    const RegisteredPort& port = ports[index];
    g_link.port = OpenPortPath(port.path, FILE_ATTRIBUTE_NORMAL);
    if (g_link.port == nullptr) {
      if (GetLastError() == ERROR_ACCESS_DENIED && buses[index] == PortBus::Usb && busy.com.empty()) {
        busy = BusyPort{port.com, devices.at(PortKey(port.com)).name};
      }
      continue;
    }
    if (ConfigurePort() == 1 && IdentifyDevice() == 1) {
      if (std::strlen(port.path) >= pathSize) {
        ForgetPort();
        return false;
      }
      std::strcpy(path, port.path);
      return true;
    }
    ForgetPort();
  }
  return false;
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
  // The queues come first: a driver checks the state's XON/XOFF limits against the input
  // queue it holds when the state is set, and one whose own queue is smaller than the link's
  // limits would refuse it. The result is ignored: a driver that keeps its own queues still
  // takes the state.
  SetupComm(g_link.port, kLinkInputQueue, kLinkOutputQueue);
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
  PurgeComm(g_link.port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  return 1;
}

HANDLE OpenLink(bool duplex) {
  // A held port is dropped. Threads still running on it are ended too: left alone they would
  // keep a closed handle whose value the next open may reuse.
  CloseLink();
  char path[4 + kDataBytes + 1] = {};
  BusyPort busy;
  if (!FindInstrumentPort(path, sizeof path, busy)) {
    MessageBeep(kSimpleBeep);
    ForgetPort();
    // The instrument may well be plugged in and on: the technician learns what holds it.
    if (!busy.com.empty()) CenteredMessageBox(BusyPortText(busy.com, busy.deviceName).c_str(), MB_ICONWARNING);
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
  // The duplex link is the display upload's: the question stands in the middle of an update.
  const int answer = CenteredMessageBox("Отсутствует связь с прибором!\n\nПопытаться соединиться ещё раз?",
                                        MB_ICONWARNING | MB_YESNO, duplex ? BoxMeaning::Question : BoxMeaning::Plain);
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
