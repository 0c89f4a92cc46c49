#pragma once
// The command line of dfu-sim.
#include <cstdint>
#include <string>
#include <vector>

#include "boot_loader.h"

namespace dfu_loopback {

constexpr const char* kDefaultPath =
    "\\\\?\\usb#vid_1d5a&pid_7c31#simulated0#{3fe809ab-fb91-4cb5-a643-69670d52366e}";

struct Preload {
  std::uint8_t alternate = 0;
  std::uint32_t address = 0;
  std::string file;
};

struct DeviceOptions {
  std::string path = kDefaultPath;
  dfu_sim::Config config;
  std::vector<std::string> layouts;  // given by --layout; they replace the default targets
  std::vector<Preload> preloads;
};

struct ServeOptions {
  std::uint16_t port = 0;
  std::string portFile;
  std::uint32_t lifetimeSeconds = 600;
  std::vector<DeviceOptions> devices;
};

struct ClientOptions {
  std::uint16_t port = 0;
  std::string path = kDefaultPath;
  std::string action;  // read, expect, info, unplug, plug, shutdown
  std::uint8_t alternate = 0;
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  std::string file;
};

struct Options {
  bool help = false;
  bool client = false;
  ServeOptions serve;
  ClientOptions clientOptions;
  std::string error;  // not empty: the command line was refused, and why
};

Options ParseOptions(const std::vector<std::string>& args);
const char* Usage();

}  // namespace dfu_loopback
