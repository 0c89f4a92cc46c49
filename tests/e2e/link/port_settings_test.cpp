// The link's serial settings from whatever the port was left with.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "link/link.h"
#include "link/link_state.h"
#include "driver_queue_double.h"
#include "link/port_settings.h"
#include "link_harness.h"

namespace {

DCB Clean() {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = CBR_9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = 1;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

TEST(PortSettings, WhateverThePortWasLeftWithTheBinaryLinkLosesAndChangesNoByte) {
  struct Case {
    const char* leftBy;
    std::function<void(DCB&)> change;
  };
  const Case cases[] = {
      {"a clean port", [](DCB&) {}},
      {"a terminal with XON/XOFF both ways", [](DCB& d) { d.fOutX = 1; d.fInX = 1; d.fTXContinueOnXoff = 1; }},
      {"parity checking with even parity", [](DCB& d) { d.fParity = 1; d.Parity = EVENPARITY; }},
      {"error-character replacement", [](DCB& d) { d.fParity = 1; d.fErrorChar = 1; d.ErrorChar = '?'; }},
      {"null stripping", [](DCB& d) { d.fNull = 1; }},
      {"hardware handshake and an event character",
       [](DCB& d) {
         d.fOutxCtsFlow = 1; d.fOutxDsrFlow = 1; d.fDsrSensitivity = 1; d.fRtsControl = RTS_CONTROL_HANDSHAKE;
         d.fDtrControl = DTR_CONTROL_HANDSHAKE; d.EvtChar = '\r'; d.fAbortOnError = 1;
       }},
      {"7 data bits, two stop bits", [](DCB& d) { d.ByteSize = 7; d.StopBits = TWOSTOPBITS; }},
      // Checked by the port even with XON/XOFF off: Windows refuses equal characters, a
      // driver refuses limits beyond its input queue.
      {"both XON/XOFF characters 0", [](DCB& d) { d.XonChar = 0; d.XoffChar = 0; }},
      {"the XON/XOFF characters swapped", [](DCB& d) { d.XonChar = 0x13; d.XoffChar = 0x11; }},
      {"XON/XOFF limits beyond the input queue", [](DCB& d) { d.XonLim = 0xFFFF; d.XoffLim = 0xFFFF; }},
      {"XON/XOFF limits of a larger queue", [](DCB& d) { d.XonLim = 4096; d.XoffLim = 4096; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leftBy);
    DCB read = Clean();
    c.change(read);
    const DCB set = LinkPortSettings(read);
    EXPECT_EQ(set.BaudRate, static_cast<DWORD>(CBR_115200));
    EXPECT_EQ(set.ByteSize, 8);
    EXPECT_EQ(set.Parity, NOPARITY);
    EXPECT_EQ(set.StopBits, ONESTOPBIT);
    EXPECT_EQ(set.fBinary, 1u);
    EXPECT_EQ(set.fParity, 0u);
    EXPECT_EQ(set.fOutX, 0u);
    EXPECT_EQ(set.fInX, 0u);
    EXPECT_EQ(set.fErrorChar, 0u);
    EXPECT_EQ(set.fNull, 0u);
    EXPECT_EQ(set.fOutxCtsFlow, 0u);
    EXPECT_EQ(set.fOutxDsrFlow, 0u);
    EXPECT_EQ(set.fDsrSensitivity, 0u);
    EXPECT_EQ(set.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_EQ(set.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    EXPECT_EQ(set.fAbortOnError, 0u);
    EXPECT_EQ(set.EvtChar, 0);
    EXPECT_EQ(set.XonChar, 0x11);
    EXPECT_EQ(set.XoffChar, 0x13);
    // XON is sent when the queue has drained below XonLim, XOFF when fewer than XoffLim
    // bytes of it are free: both inside the queue, and XON below the point of XOFF.
    EXPECT_LE(set.XonLim + set.XoffLim, kLinkInputQueue);
    EXPECT_GT(set.XonLim, 0);
    EXPECT_GT(set.XoffLim, 0);
    // What the link does not depend on stays as the port had it.
    EXPECT_EQ(set.fTXContinueOnXoff, read.fTXContinueOnXoff);
    EXPECT_EQ(set.DCBlength, sizeof(DCB));
  }
}

// The simulated port refuses what Windows refuses: equal XON and XOFF characters, whether or
// not XON/XOFF is on. The link's own settings pass, and replace what the port was left with.
TEST(PortSettings, APortRefusesEqualXonAndXoffCharacters) {
  const HANDLE port = OpenPort("lat5");
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  DCB read{};
  read.DCBlength = sizeof read;
  ASSERT_TRUE(GetCommState(port, &read));
  struct Case {
    const char* what;
    BYTE xon;
    BYTE xoff;
    bool accepted;
  };
  for (const Case c : {Case{"both 0", 0, 0, false}, Case{"both 0x11", 0x11, 0x11, false},
                       Case{"the usual ones", 0x11, 0x13, true}, Case{"swapped", 0x13, 0x11, true}}) {
    SCOPED_TRACE(c.what);
    DCB settings = LinkPortSettings(read);
    settings.XonChar = static_cast<char>(c.xon);
    settings.XoffChar = static_cast<char>(c.xoff);
    EXPECT_EQ(SetCommState(port, &settings) != FALSE, c.accepted);
  }
  CloseHandle(port);

  g_link.port = OpenPort("lat5");
  ASSERT_NE(g_link.port, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(ConfigurePort(), 1);
  DCB set{};
  set.DCBlength = sizeof set;
  ASSERT_TRUE(GetCommState(g_link.port, &set));
  EXPECT_EQ(set.XonChar, 0x11);
  EXPECT_EQ(set.XoffChar, 0x13);
  CloseLink();
}

// A driver whose own input queue is smaller than the link's XON/XOFF limits refuses the
// link's state until the link's queue is set: the link sets its queue first, and such a port
// is found and configured like any other.
TEST(PortSettings, TheQueueIsSetBeforeTheStateThatNeedsIt) {
  constexpr DWORD kSmallDriverQueue = 1024;
  const DriverQueueDouble driver(kSmallDriverQueue);
  const HANDLE port = OpenPort("lat5");
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  DCB read{};
  read.DCBlength = sizeof read;
  ASSERT_TRUE(GetCommState(port, &read));
  DCB settings = LinkPortSettings(read);
  ASSERT_GT(settings.XoffLim, kSmallDriverQueue);
  EXPECT_FALSE(SetCommState(port, &settings)) << "the double takes limits beyond its queue";
  CloseHandle(port);

  g_link.port = OpenPort("lat5");
  ASSERT_NE(g_link.port, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(ConfigurePort(), 1);
  if (g_link.port != nullptr) {
    EXPECT_EQ(driver.InputQueueOf(g_link.port), kLinkInputQueue);
  }
  CloseLink();
}

}  // namespace
