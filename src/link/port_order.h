#pragma once
// Which of the registered serial ports the search for the instrument tries, and in what
// order, from what SetupAPI says of each port's device. The instrument is a USB device: its
// port is tried first. A Bluetooth port is never opened: opening an outgoing one makes the
// Bluetooth stack connect to the paired device inside the open, which returns only after
// seconds, tens of them when that device is off or away, and such a port cannot be the
// instrument anyway.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class PortBus {
  Unknown,    // SetupAPI lists no device for the port
  Usb,        // enumerated by "USB": the instrument's virtual COM port is one
  Bluetooth,  // "BTHENUM": a serial port over a Bluetooth link
  Other,      // a built-in port ("ACPI"), an adapter on another bus
};

// The bus of a port's device from its enumerator (SPDRP_ENUMERATOR_NAME), or, where that
// cannot be read, from its device instance ID, whose first part is the enumerator
// ("USB\VID_...\...", "BTHENUM\{...}\..."). Windows compares both in any letter case.
PortBus BusOfPortDevice(std::string_view enumeratorOrInstanceId);

// The indexes into the registry's list of the ports to try, in the order to try them: the
// USB ports first, then the others and those SetupAPI does not know, each group in registry
// order; the Bluetooth ports not at all.
std::vector<std::size_t> PortSearchOrder(const std::vector<PortBus>& buses);

// The name of a port's device as Device Manager lists it: its friendly name ("USB Serial
// Device (COM5)"), or its description where it has none.
std::string_view PortDeviceName(std::string_view friendlyName, std::string_view description);

// The box shown when no instrument was found and a USB port could not be opened because
// another program holds it: which port (its COM name and its device's name) and what to do.
// A name that already holds the port's COM name in brackets, as friendly names do, is given
// once. Windows-1251, as every text the program shows.
std::string BusyPortText(std::string_view com, std::string_view deviceName);
