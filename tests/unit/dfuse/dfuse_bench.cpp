// Benchmark: the erase and write passes of a 1 MiB image on the simulated boot loader with
// the timing of a real part and of a full-speed USB control pipe. For each pass it prints
// the wall time against the floor the device imposes, their ratio, and the CPU time the
// process used. The floor is the time spent inside the STDFU calls (the control
// transfers, measured around each call; the linker routes the kit's calls through the
// wrappers below) plus every poll timeout the device asked for. Whatever lies above it is
// the kit's own: sleeps that overshoot, locking, bookkeeping. Not a test: it asserts
// nothing and takes about half a minute.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "dfuse/dfuse_kit.h"
#include "dfuse/image_prepare.h"
#include "dfuse_file_maker.h"
#include "sim_device.h"

namespace {

constexpr std::uint32_t kFlash = 0x00400000;
constexpr std::uint32_t kImageSize = 1024 * 1024;

using Clock = std::chrono::steady_clock;

// The wrappers can run on a different thread from the one in RunPass that resets and reads these
// totals, so both are atomic. The units differ: nanoseconds here, milliseconds for the poll
// timeouts below.
std::atomic<std::int64_t> g_transferNs{0};
std::atomic<std::int64_t> g_pollMs{0};

// Runs the call once, adds its elapsed time to g_transferNs and hands the result back unchanged,
// so a wrapper is invisible to its caller. Failed calls are timed too. Calls that overlap on two
// threads would each add their full duration.
template <typename Call>
std::uint32_t Timed(Call call) {
  const auto start = Clock::now();
  const std::uint32_t result = call();
  g_transferNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return result;
}

}  // namespace

extern "C" {
// With the linker's --wrap option, a call to STDFU_X lands in __wrap_STDFU_X, and __real_STDFU_X
// names the genuine function. The names must match exactly, which is why both sets sit in extern
// "C": C++ mangling would break the link.
std::uint32_t __real_STDFU_Open(const char* path, STDFU_HANDLE* handle);
std::uint32_t __real_STDFU_Close(STDFU_HANDLE* handle);
std::uint32_t __real_STDFU_GetDFUDescriptor(STDFU_HANDLE* handle, std::uint32_t* dfuInterface,
                                            std::uint32_t* alternateCount, void* descriptor);
std::uint32_t __real_STDFU_SelectCurrentConfiguration(STDFU_HANDLE* handle, std::uint32_t configuration,
                                                      std::uint32_t interfaceNumber, std::uint32_t alternate);
std::uint32_t __real_STDFU_Dnload(STDFU_HANDLE* handle, const std::uint8_t* data, std::uint32_t length,
                                  std::uint16_t block);
std::uint32_t __real_STDFU_Getstatus(STDFU_HANDLE* handle, DFUSTATUS* status);
std::uint32_t __real_STDFU_Clrstatus(STDFU_HANDLE* handle);
std::uint32_t __real_STDFU_Abort(STDFU_HANDLE* handle);

std::uint32_t __wrap_STDFU_Open(const char* path, STDFU_HANDLE* handle) {
  return Timed([&] { return __real_STDFU_Open(path, handle); });
}
std::uint32_t __wrap_STDFU_Close(STDFU_HANDLE* handle) {
  return Timed([&] { return __real_STDFU_Close(handle); });
}
std::uint32_t __wrap_STDFU_GetDFUDescriptor(STDFU_HANDLE* handle, std::uint32_t* dfuInterface,
                                            std::uint32_t* alternateCount, void* descriptor) {
  return Timed([&] { return __real_STDFU_GetDFUDescriptor(handle, dfuInterface, alternateCount, descriptor); });
}
std::uint32_t __wrap_STDFU_SelectCurrentConfiguration(STDFU_HANDLE* handle, std::uint32_t configuration,
                                                      std::uint32_t interfaceNumber, std::uint32_t alternate) {
  return Timed([&] { return __real_STDFU_SelectCurrentConfiguration(handle, configuration, interfaceNumber, alternate); });
}
std::uint32_t __wrap_STDFU_Dnload(STDFU_HANDLE* handle, const std::uint8_t* data, std::uint32_t length,
                                  std::uint16_t block) {
  return Timed([&] { return __real_STDFU_Dnload(handle, data, length, block); });
}
std::uint32_t __wrap_STDFU_Getstatus(STDFU_HANDLE* handle, DFUSTATUS* status) {
  const std::uint32_t result = Timed([&] { return __real_STDFU_Getstatus(handle, status); });
  // The status is read only after a successful call. A timeout counts towards the floor only in
  // these two states, where the device is still working on a download; one reported in another
  // state is left out.
  if (result == STDFU_NOERROR && (status->bState == dfu_sim::kDnBusy || status->bState == dfu_sim::kDnloadSync)) {
    // The timeout is a 24-bit little-endian number of milliseconds: bytes 0x2C, 0x01, 0x00 give 44
    // + 256 = 300 ms. Shifts bind tighter than |, so no parentheses are needed.
    g_pollMs += status->bwPollTimeout[0] | status->bwPollTimeout[1] << 8 | status->bwPollTimeout[2] << 16;
  }
  return result;
}
std::uint32_t __wrap_STDFU_Clrstatus(STDFU_HANDLE* handle) {
  return Timed([&] { return __real_STDFU_Clrstatus(handle); });
}
std::uint32_t __wrap_STDFU_Abort(STDFU_HANDLE* handle) {
  return Timed([&] { return __real_STDFU_Abort(handle); });
}
}

namespace {

// User plus system time of the whole process, all threads together. The simulator and the polling
// loop in RunPass are therefore included along with the kit.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct PassFigures {
  double wallSeconds = 0;
  double cpuSeconds = 0;
  double transferSeconds = 0;
  double pollSeconds = 0;
  std::uint32_t errorCode = 0;
  std::size_t downloads = 0;
  std::size_t statuses = 0;
};

// Runs one operation to its end and collects its figures. The transfer and poll totals are global
// and are zeroed here, so passes must run one after another, never overlapping.
PassFigures RunPass(dfuse_test::SimDevice& sim, const DfuOperationRecord& record) {
  PassFigures figures;
  g_transferNs = 0;
  g_pollMs = 0;
  // The request counts are not reset between passes, so the count before the launch is subtracted
  // from the count afterwards.
  const std::size_t downloadsBefore = dfuse_test::CountRequests(sim.Device(), dfu_sim::kDnload);
  const std::size_t statusesBefore = dfuse_test::CountRequests(sim.Device(), dfu_sim::kGetStatus);
  const double cpuStart = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  DfuOperationHandle operation = nullptr;
  DfuOperation_Launch(&record, &operation);
  DfuOperationRecord status{};
  // Polls until the operation reports 100 percent or an error. The end is noticed only after a
  // sleep, so the wall time can include roughly 5 ms that the operation did not need.
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    DfuOperation_GetStatus(operation, &status);
  } while (status.percent != 100 && status.errorCode == DFUSE_NOERROR);
  // Both clocks are read before DfuOperation_Stop, which keeps the cost of stopping out of the
  // wall and CPU figures.
  figures.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.cpuSeconds = CpuSeconds() - cpuStart;
  DfuOperation_Stop(&operation, &status);
  figures.errorCode = status.errorCode;
  figures.transferSeconds = static_cast<double>(g_transferNs.load()) / 1e9;
  figures.pollSeconds = static_cast<double>(g_pollMs.load()) / 1e3;
  figures.downloads = dfuse_test::CountRequests(sim.Device(), dfu_sim::kDnload) - downloadsBefore;
  figures.statuses = dfuse_test::CountRequests(sim.Device(), dfu_sim::kGetStatus) - statusesBefore;
  return figures;
}

// A ratio of 1 means no time beyond the floor: 2 s of transfers plus 8 s of poll timeouts against
// 10.5 s of wall time prints 1.0500.
void Print(const char* pass, const PassFigures& f) {
  const double floor = f.transferSeconds + f.pollSeconds;
  std::printf("%-6s wall %7.3f s  floor %7.3f s (transfers %6.3f + poll timeouts %6.3f)  ratio %.4f  "
              "cpu %6.3f s (%.2f%% of wall)  downloads %zu  status requests %zu  error 0x%08X\n",
              pass, f.wallSeconds, floor, f.transferSeconds, f.pollSeconds, f.wallSeconds / floor, f.cpuSeconds,
              100.0 * f.cpuSeconds / f.wallSeconds, f.downloads, f.statuses, f.errorCode);
}

}  // namespace

int main() {
  dfu_sim::Config config;
  config.timing = dfu_sim::Timing::Realistic();
  // A full-speed control pipe: a fixed cost per transfer and about 1 MB/s of data.
  const dfu_sim::TransferCost cost{125, 1000};
  dfuse_test::SimDevice sim(config, cost);
  const std::vector<std::uint8_t> firmware = dfuse_test::Pattern(kImageSize, 1);

  dfuse_test::DeviceMap map(sim.Path());
  if (map.Result() != DFUSE_NOERROR) {
    std::printf("no device map: 0x%08X\n", map.Result());
    return 1;
  }
  // Both images are built from the same address and data, so the erase pass covers the range that
  // the write pass then fills.
  DfuImageHandle writeImage = dfuse_test::PreparedImage(map.Target(0), DFU_OP_UPGRADE, {{kFlash, firmware}});
  DfuImageHandle eraseImage = dfuse_test::PreparedImage(map.Target(0), DFU_OP_ERASE, {{kFlash, firmware}});

  std::printf("1 MiB image, %s, transfer size %u, transfer cost %u us + %u us/KiB\n",
              config.layouts.front().c_str(), config.transferSize, cost.perTransferUs, cost.perKiBUs);
  const PassFigures erase = RunPass(sim, sim.Record(DFU_OP_ERASE, eraseImage));
  Print("erase", erase);
  const PassFigures write = RunPass(sim, sim.Record(DFU_OP_UPGRADE, writeImage));
  Print("write", write);
  // Summing the parts lets Print derive the total ratio from total wall time and total floor.
  // Walls of 10.2 s and 4.2 s over floors of 10 s and 4 s give 14.4 / 14 = 1.0286, not the mean of
  // the two ratios.
  PassFigures total;
  total.wallSeconds = erase.wallSeconds + write.wallSeconds;
  total.transferSeconds = erase.transferSeconds + write.transferSeconds;
  total.pollSeconds = erase.pollSeconds + write.pollSeconds;
  total.cpuSeconds = erase.cpuSeconds + write.cpuSeconds;
  total.downloads = erase.downloads + write.downloads;
  total.statuses = erase.statuses + write.statuses;
  // The write pass runs even when the erase failed. If both report an error, the one from the
  // write is kept.
  total.errorCode = write.errorCode != DFUSE_NOERROR ? write.errorCode : erase.errorCode;
  Print("total", total);
  const bool intact = sim.Device().Read(kFlash, kImageSize) == firmware;
  std::printf("flash %s the image\n", intact ? "equals" : "DIFFERS FROM");

  DfuImage_Destroy(&writeImage);
  DfuImage_Destroy(&eraseImage);
  // The exit code is 0 only if the flash matches and neither pass reported an error; the timing
  // figures do not affect it.
  return intact && total.errorCode == DFUSE_NOERROR ? 0 : 1;
}
