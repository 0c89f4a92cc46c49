#pragma once
// A serial driver's own queue, in front of the simulated port. Wine keeps no queue size
// and checks no handshake limit, so the order in which the link sets a port's queue and its
// state cannot show under Wine alone. While a DriverQueueDouble lives, this program's calls
// of SetupComm and SetCommState go through it (their import entries point at it) and it
// refuses what such a driver refuses; every other call reaches Wine as before.
#include <windows.h>

class DriverQueueDouble {
 public:
  // A port's input queue before the program sets one: the driver's own size.
  explicit DriverQueueDouble(DWORD defaultInputQueue);
  ~DriverQueueDouble();
  DriverQueueDouble(const DriverQueueDouble&) = delete;
  DriverQueueDouble& operator=(const DriverQueueDouble&) = delete;

  // The input queue the driver holds for a port handle now.
  DWORD InputQueueOf(HANDLE port) const;
};
