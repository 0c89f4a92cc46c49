#pragma once
// What SetupAPI says of the devices behind the serial ports (the Ports device class): for
// each port, by its COM name, the bus its device is on and the device's name.
#include <map>
#include <string>

#include "link/port_order.h"

struct PortDevice {
  PortBus bus;
  std::string name;  // Windows-1251, as Device Manager lists the device (PortDeviceName)
};

// Keyed by the port's name as its device's "PortName" gives it, upper-cased ("COM5"). A port
// that SetupAPI does not list is not in the map.
std::map<std::string, PortDevice> ListPortDevices();

// The key of a COM name for that map.
std::string PortKey(const std::string& com);
