// Asking the probed port who it is, before the link's threads exist.
#include <windows.h>

#include <cstring>

#include "link/identification.h"
#include "link/identity_reply.h"
#include "link/link_state.h"
#include "panel/workflow_state.h"

namespace {

constexpr int kPolls = 10;
constexpr DWORD kPollMs = 100;
constexpr DWORD kPauseAfterIdnMs = 50;
constexpr DWORD kPauseBeforeIdlcdMs = 200;

}  // namespace

int QueryDevice(const char* text) {
  std::size_t length = std::strlen(text);
  if (length > LINK_MAX_READ) {
    length = LINK_MAX_READ;
  }
  std::memcpy(g_linkBuffers.TransmitBuffer, text, length);
  g_linkBuffers.TransmitBuffer[length] = '\0';
  g_linkBuffers.ReceiveBuffer[0] = '\0';

  // A write that ran into the port's write limit returns with fewer bytes written: the port
  // does not take data and is no instrument.
  DWORD written = 0;
  if (!WriteFile(g_link.port, g_linkBuffers.TransmitBuffer, static_cast<DWORD>(length), &written, nullptr) ||
      written != length) {
    return 0;
  }
  // What has arrived by the first poll that finds bytes is the reply; the rest of a reply
  // still arriving stays queued in front of the next one.
  for (int poll = 0; poll < kPolls; ++poll) {
    Sleep(kPollMs);
    COMSTAT status{};
    DWORD errors = 0;
    const DWORD waiting = ClearCommError(g_link.port, &errors, &status) ? status.cbInQue : 0;
    if (waiting == 0) {
      continue;
    }
    const DWORD wanted = waiting > LINK_MAX_READ ? LINK_MAX_READ : waiting;
    DWORD read = 0;
    if (!ReadFile(g_link.port, g_linkBuffers.ReceiveBuffer, wanted, &read, nullptr) || read > wanted) {
      g_linkBuffers.ReceiveBuffer[0] = '\0';
      return 0;
    }
    g_linkBuffers.ReceiveBuffer[read] = '\0';
    return 1;
  }
  return 1;
}

int IdentifyDevice() {
  if (QueryDevice("*IDN?\r") == 0) {
    return 0;
  }
  Sleep(kPauseAfterIdnMs);
  if (ParseIdentityReply(g_linkBuffers.ReceiveBuffer, g_deviceIdentity) == 0) {
    return 0;
  }
  Sleep(kPauseBeforeIdlcdMs);
  // In master mode the display is not asked for; its identification stays empty.
  if (!g_shell.MasterMode && QueryDevice("*IDLCD\r") == 1) {
    TakeDisplayIdReply(g_linkBuffers.ReceiveBuffer, g_deviceIdentity);
  }
  return 1;
}

void ParseDisplayId() { SplitDisplayId(g_deviceIdentity); }
