#include "link/port_order.h"

namespace {

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    const char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 'a' + 'A') : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

PortBus BusOfPortDevice(std::string_view enumeratorOrInstanceId) {
  const std::string_view enumerator = enumeratorOrInstanceId.substr(0, enumeratorOrInstanceId.find('\\'));
  if (enumerator.empty()) return PortBus::Unknown;
  if (SameLetters(enumerator, "USB")) return PortBus::Usb;
  if (SameLetters(enumerator, "BTHENUM")) return PortBus::Bluetooth;
  return PortBus::Other;
}

std::vector<std::size_t> PortSearchOrder(const std::vector<PortBus>& buses) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < buses.size(); ++i) {
    if (buses[i] == PortBus::Usb) order.push_back(i);
  }
  for (std::size_t i = 0; i < buses.size(); ++i) {
    if (buses[i] == PortBus::Other || buses[i] == PortBus::Unknown) order.push_back(i);
  }
  return order;
}

std::string_view PortDeviceName(std::string_view friendlyName, std::string_view description) {
  return friendlyName.empty() ? description : friendlyName;
}

std::string BusyPortText(std::string_view com, std::string_view deviceName) {
  std::string text = "Порт ";
  const std::string bracketed = "(" + std::string(com) + ")";
  if (deviceName.find(bracketed) != std::string_view::npos) {
    text += deviceName;
  } else {
    text += com;
    if (!deviceName.empty()) {
      text += " (";
      text += deviceName;
      text += ")";
    }
  }
  text += " занят другой программой!\n\nЗакройте программу, которая работает с этим портом "
          "(например, программу-терминал), затем попытайтесь соединиться ещё раз.";
  return text;
}
