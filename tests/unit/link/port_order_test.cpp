#include "link/port_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(PortOrder, TheBusIsTheDevicesEnumerator) {
  const struct {
    const char* text;
    PortBus bus;
  } cases[] = {
      {"USB", PortBus::Usb},
      {"usb", PortBus::Usb},
      {"USB\\VID_1D5A&PID_5E71\\051234", PortBus::Usb},
      {"BTHENUM", PortBus::Bluetooth},
      {"BthEnum\\{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&0000\\7&1a2b3c&0&000000000000_00000000", PortBus::Bluetooth},
      {"ACPI", PortBus::Other},
      {"ACPI\\PNP0501\\1", PortBus::Other},
      {"FTDIBUS\\VID_0403+PID_6001+A1B2C3\\0000", PortBus::Other},
      {"USBX", PortBus::Other},
      {"US", PortBus::Other},
      {"", PortBus::Unknown},
      {"\\USB", PortBus::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(BusOfPortDevice(c.text), c.bus) << c.text;
}

TEST(PortOrder, UsbPortsFirstBluetoothNeverEachGroupInRegistryOrder) {
  using B = PortBus;
  const struct {
    const char* what;
    std::vector<PortBus> buses;
    std::vector<std::size_t> order;
  } cases[] = {
      {"no ports", {}, {}},
      {"a laptop: Bluetooth ports before the instrument", {B::Bluetooth, B::Bluetooth, B::Usb}, {2}},
      {"a built-in COM1 listed first", {B::Other, B::Usb}, {1, 0}},
      {"two USB ports keep their order", {B::Usb, B::Other, B::Usb}, {0, 2, 1}},
      {"a port SetupAPI does not know keeps its place among the others",
       {B::Unknown, B::Other, B::Usb, B::Unknown}, {2, 0, 1, 3}},
      {"only Bluetooth ports: nothing to try", {B::Bluetooth}, {}},
      {"nothing known: registry order", {B::Unknown, B::Unknown}, {0, 1}},
      {"all kinds", {B::Bluetooth, B::Other, B::Unknown, B::Usb, B::Bluetooth, B::Usb}, {3, 5, 1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(PortSearchOrder(c.buses), c.order) << c.what;
}

TEST(PortOrder, TheBusyPortTextNamesThePortAndItsDevice) {
  const std::string advice =
      " занят другой программой!\n\nЗакройте программу, которая работает с этим портом (например, "
      "программу-терминал), затем попытайтесь соединиться ещё раз.";
  struct Case {
    const char* com;
    const char* friendlyName;
    const char* description;
    const char* named;  // how the box begins
  };
  const Case cases[] = {
      // Device Manager's name, which holds the port in brackets: given once.
      {"COM5", "USB Serial Device (COM5)", "USB Serial Device", "Порт USB Serial Device (COM5)"},
      {"COM12", "Последовательный порт прибора (COM12)", "Порт прибора", "Порт Последовательный порт прибора (COM12)"},
      // A friendly name without the port, or for another one (a stale name): the port first.
      {"COM5", "Instrument port", "USB Serial Device", "Порт COM5 (Instrument port)"},
      {"COM5", "USB Serial Device (COM15)", "USB Serial Device", "Порт COM5 (USB Serial Device (COM15))"},
      // No friendly name: the description, as before.
      {"COM5", "", "USB Serial Device", "Порт COM5 (USB Serial Device)"},
      // Neither: the port alone.
      {"COM12", "", "", "Порт COM12"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BusyPortText(c.com, PortDeviceName(c.friendlyName, c.description)), c.named + advice) << c.friendlyName;
  }
}
