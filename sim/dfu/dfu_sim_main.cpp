// dfu-sim: serves simulated DfuSe boot loaders on 127.0.0.1 for the test build of STDFU.dll,
// and, as "dfu-sim client", inspects them for a test script.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "boot_loader.h"
#include "dfu_loopback/loopback_frames.h"
#include "loopback_server.h"
#include "sim_options.h"
#include "socket_io.h"

namespace {

using namespace dfu_loopback;

// Set by the signal handler and polled by the loop in Serve, which looks at it between waits of
// 200 ms, so a signal can take that long to stop the server. The handler does nothing else,
// because little more is allowed inside a signal handler.
std::atomic<bool> g_signalled{false};

void OnSignal(int) { g_signalled = true; }

// False means the file could not be opened. An empty file gives true and an empty vector, which is
// why the expect action tests for emptiness itself.
bool ReadFile(const std::string& name, std::vector<std::uint8_t>& out) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

int Serve(const ServeOptions& options) {
  // The server keeps plain pointers to the boot loaders. unique_ptr keeps their addresses fixed
  // while this vector grows, and declaring it before the server makes the server, whose destructor
  // joins its threads, go first on each return.
  std::vector<std::unique_ptr<dfu_sim::BootLoader>> devices;
  LoopbackServer server;
  for (const DeviceOptions& d : options.devices) {
    try {
      devices.push_back(std::make_unique<dfu_sim::BootLoader>(d.config));
    } catch (const std::exception& e) {
      std::cerr << "dfu-sim: " << e.what() << "\n";
      return 2;
    }
    for (const Preload& p : d.preloads) {
      std::vector<std::uint8_t> bytes;
      if (!ReadFile(p.file, bytes) || !devices.back()->Preload(p.address, bytes, p.alternate)) {
        std::cerr << "dfu-sim: cannot preload " << p.file << "\n";
        return 2;
      }
    }
    server.Add(d.path, *devices.back());
  }
  if (!server.Start(options.port)) {
    std::cerr << "dfu-sim: cannot listen on 127.0.0.1:" << options.port << "\n";
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // Written after Start has succeeded, since with port 0 the real number is not known earlier; a
  // script can wait for the number and then connect.
  if (!options.portFile.empty()) {
    std::ofstream(options.portFile) << server.Port() << "\n";
  }
  std::cout << "dfu-sim: listening on 127.0.0.1:" << server.Port() << " with " << devices.size() << " device(s)"
            << std::endl;
  const auto step = std::chrono::milliseconds(200);
  // The lifetime is counted in steps, not read from a clock: 600 seconds are 600000 ms, or 3000
  // waits of 200 ms.
  auto left = std::chrono::milliseconds(static_cast<std::int64_t>(options.lifetimeSeconds) * 1000);
  bool requested = false;
  while (!g_signalled && left.count() > 0 && !requested) {
    requested = server.WaitForShutdown(step);
    left -= step;
  }
  server.Stop();
  if (!requested && !g_signalled) std::cerr << "dfu-sim: lifetime over, stopping\n";
  return 0;
}

// Sends one request on a new connection and turns the reply into an exit code: 0 for success, 1
// when expect finds a difference, 2 for other failures.
int Client(const ClientOptions& c) {
  int fd = ConnectLoopback(c.port);
  if (fd < 0) {
    std::cerr << "dfu-sim client: no server on 127.0.0.1:" << c.port << "\n";
    return 2;
  }
  std::vector<std::uint8_t> request;
  std::vector<std::uint8_t> expected;
  if (c.action == "read") request = ReadRequest(c.alternate, c.address, c.length, c.path);
  else if (c.action == "expect") {
    if (!ReadFile(c.file, expected) || expected.empty()) {
      std::cerr << "dfu-sim client: cannot read " << c.file << "\n";
      CloseSocket(fd);
      return 2;
    }
    request = ReadRequest(c.alternate, c.address, static_cast<std::uint32_t>(expected.size()), c.path);
  } else if (c.action == "info") request = PathRequest(kInfo, c.path);
  else if (c.action == "unplug") request = PathRequest(kUnplug, c.path);
  else if (c.action == "plug") request = PathRequest(kPlug, c.path);
  else request = {kShutdown};
  std::optional<std::vector<std::uint8_t>> reply;
  if (SendFrame(fd, request)) reply = ReceiveFrame(fd);
  CloseSocket(fd);
  if (!reply || reply->empty()) {
    std::cerr << "dfu-sim client: no answer\n";
    return 2;
  }
  // The first byte is the result and the rest is the body. kOk is the loopback protocol's code
  // here, not dfu_sim::kOk.
  if ((*reply)[0] != kOk) {
    std::cerr << "dfu-sim client: refused (" << static_cast<int>((*reply)[0]) << ")\n";
    return 2;
  }
  const std::vector<std::uint8_t> body(reply->begin() + 1, reply->end());
  if (c.action == "read") {
    std::ofstream out(c.file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    return out ? 0 : 2;
  }
  if (c.action == "expect") {
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (body[i] != expected[i]) {
        std::fprintf(stderr, "dfu-sim client: memory differs at 0x%08zX: 0x%02X, expected 0x%02X\n",
                     static_cast<std::size_t>(c.address) + i, body[i], expected[i]);
        return 1;
      }
    }
    std::cout << "dfu-sim client: " << expected.size() << " bytes at 0x" << std::hex << c.address << std::dec
              << " match " << c.file << "\n";
    return 0;
  }
  // Info brings text; unplug, plug and shutdown answer with the result byte alone, so nothing is
  // printed for them.
  std::cout << std::string(body.begin(), body.end());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (o.help) {
    std::cout << Usage();
    return 0;
  }
  if (!o.error.empty()) {
    std::cerr << "dfu-sim: " << o.error << "\n\n" << Usage();
    return 2;
  }
  return o.client ? Client(o.clientOptions) : Serve(o.serve);
}
