// dfu-sim-bench: what the simulated boot loader costs and what it makes a host wait.
// Prints figures; asserts nothing.
//   - one GETSTATUS: called in process, and carried over the loopback socket;
//   - a 1 MiB image (mass erase, address pointer, 512 blocks of 2 KiB) in process;
//   - the device time the realistic timing reports for that image through bwPollTimeout.
#include <chrono>
#include <cstdio>
#include <vector>

#include "boot_loader.h"
#include "dfu_loopback/loopback_frames.h"
#include "loopback_server.h"
#include "socket_io.h"

namespace {

using Clock = std::chrono::steady_clock;
using dfu_sim::BootLoader;
using dfu_sim::Setup;

double MicrosSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

Setup GetStatusSetup() { return Setup{0xA1, dfu_sim::kGetStatus, 0, 0, 6}; }

// DNLOAD and the GETSTATUS polls that finish it; the poll timeouts the device asked for.
std::uint64_t Download(BootLoader& d, std::uint64_t session, std::vector<std::uint8_t> data, std::uint16_t block,
                       std::uint64_t& now) {
  d.Control(session, Setup{0x21, dfu_sim::kDnload, block, 0, static_cast<std::uint16_t>(data.size())}, data);
  std::uint64_t waited = 0;
  std::vector<std::uint8_t> status;
  for (;;) {
    d.Control(session, GetStatusSetup(), status);
    const std::uint32_t poll = static_cast<std::uint32_t>(status[1] | status[2] << 8 | status[3] << 16);
    if (status[4] != dfu_sim::kDnBusy) return waited;
    waited += poll;
    now += static_cast<std::uint64_t>(poll) * 1000;  // the host sleeps as told
  }
}

// Mass erase and 1 MiB of data; returns the device time reported in ms.
std::uint64_t WriteOneMiB(BootLoader& d, std::uint64_t& now) {
  const std::uint64_t session = *d.Connect();
  std::uint64_t waited = Download(d, session, {dfu_sim::kErase}, 0, now);
  const std::uint32_t start = d.SectorsOf(0).front().start;
  waited += Download(d, session,
                     {dfu_sim::kSetAddressPointer, static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(start >> 8),
                      static_cast<std::uint8_t>(start >> 16), static_cast<std::uint8_t>(start >> 24)},
                     0, now);
  std::vector<std::uint8_t> block(2048, 0x5A);
  for (std::uint16_t n = 2; n < 2 + 512; ++n) waited += Download(d, session, block, n, now);
  return waited;
}

}  // namespace

int main() {
  constexpr int kTransfers = 20000;
  {
    BootLoader d;
    const std::uint64_t session = *d.Connect();
    std::vector<std::uint8_t> status;
    const auto start = Clock::now();
    for (int i = 0; i < kTransfers; ++i) d.Control(session, GetStatusSetup(), status);
    std::printf("in process: %.2f us per GETSTATUS (%d transfers)\n", MicrosSince(start) / kTransfers, kTransfers);
  }
  {
    BootLoader d;
    dfu_loopback::LoopbackServer server;
    server.Add("bench", d);
    if (!server.Start(0)) {
      std::printf("loopback: cannot listen\n");
      return 1;
    }
    const int fd = dfu_loopback::ConnectLoopback(server.Port());
    dfu_loopback::SendFrame(fd, dfu_loopback::PathRequest(dfu_loopback::kOpen, "bench"));
    dfu_loopback::ReceiveFrame(fd);
    const auto request = dfu_loopback::ControlRequest(0xA1, dfu_sim::kGetStatus, 0, 0, 6, {});
    const int loopbackTransfers = kTransfers / 4;
    const auto start = Clock::now();
    for (int i = 0; i < loopbackTransfers; ++i) {
      dfu_loopback::SendFrame(fd, request);
      dfu_loopback::ReceiveFrame(fd);
    }
    std::printf("loopback socket: %.2f us per GETSTATUS (%d transfers)\n", MicrosSince(start) / loopbackTransfers,
                loopbackTransfers);
    dfu_loopback::CloseSocket(fd);
    server.Stop();
  }
  {
    std::uint64_t now = 0;
    BootLoader d(dfu_sim::Config{}, [&] { return now; });
    const auto start = Clock::now();
    WriteOneMiB(d, now);
    std::printf("1 MiB mass erase and write in process, zero timing: %.1f ms\n", MicrosSince(start) / 1000);
  }
  {
    std::uint64_t now = 0;
    dfu_sim::Config config;
    config.timing = dfu_sim::Timing::Realistic();
    BootLoader d(config, [&] { return now; });
    const std::uint64_t waitedMs = WriteOneMiB(d, now);
    std::printf("1 MiB mass erase and write, realistic timing: the device asks the host to wait %.1f s\n",
                static_cast<double>(waitedMs) / 1000);
  }
  return 0;
}
