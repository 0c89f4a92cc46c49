#include "stdfu_inproc.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

#include "stdfu/usb_pipe.h"

namespace dfu_sim {
namespace {

struct Attached {
  BootLoader* device = nullptr;
  TransferCost cost;
  std::uint64_t generation = 0;  // tells a re-attached path from the one a pipe opened
  // The bus session that an open pipe holds: one pipe at a time holds a device, as WinUSB
  // lets one handle at a time hold it; a device back on the bus is a new session, free.
  std::optional<std::uint64_t> held;
};

struct Registry {
  std::mutex mutex;  // held during each transfer, so DetachDevice waits for transfers in flight
  std::map<std::string, Attached> devices;
  std::uint64_t generation = 0;
};

Registry& Devices() {
  static Registry registry;
  return registry;
}

std::string Key(const std::string& path) {
  std::string key = path;
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

class InprocPipe : public stdfu::UsbPipe {
 public:
  InprocPipe(std::string key, std::uint64_t generation, std::uint64_t session, TransferCost cost)
      : key_(std::move(key)), generation_(generation), session_(session), cost_(cost) {}
  ~InprocPipe() override {
    Registry& r = Devices();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.devices.find(key_);
    if (it != r.devices.end() && it->second.generation == generation_ && it->second.held == session_) {
      it->second.held.reset();
    }
  }
  InprocPipe(const InprocPipe&) = delete;
  InprocPipe& operator=(const InprocPipe&) = delete;

  stdfu::PipeResult Control(const stdfu::SetupPacket& setup, std::vector<std::uint8_t>& data) override {
    const std::uint64_t costUs = cost_.perTransferUs + static_cast<std::uint64_t>(setup.length) * cost_.perKiBUs / 1024;
    if (costUs) std::this_thread::sleep_for(std::chrono::microseconds(costUs));
    Registry& r = Devices();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.devices.find(key_);
    if (it == r.devices.end() || it->second.generation != generation_) return stdfu::PipeResult::kGone;
    Setup s{setup.requestType, setup.request, setup.value, setup.index, setup.length};
    switch (it->second.device->Control(session_, s, data)) {
      case Outcome::kOk:
        return stdfu::PipeResult::kOk;
      case Outcome::kStall:
        return stdfu::PipeResult::kStall;
      case Outcome::kGone:
        break;
    }
    return stdfu::PipeResult::kGone;
  }

 private:
  std::string key_;
  std::uint64_t generation_;
  std::uint64_t session_;
  TransferCost cost_;
};

}  // namespace

void AttachDevice(const std::string& path, BootLoader& device, TransferCost cost) {
  Registry& r = Devices();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.devices[Key(path)] = Attached{&device, cost, ++r.generation, std::nullopt};
}

void DetachDevice(const std::string& path) {
  Registry& r = Devices();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.devices.erase(Key(path));
}

}  // namespace dfu_sim

namespace stdfu {

std::unique_ptr<UsbPipe> OpenUsbPipe(const char* devicePath) {
  dfu_sim::Registry& r = dfu_sim::Devices();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.devices.find(dfu_sim::Key(devicePath));
  if (it == r.devices.end()) return nullptr;
  std::optional<std::uint64_t> session = it->second.device->Connect();
  if (!session || it->second.held == session) return nullptr;
  it->second.held = session;
  return std::make_unique<dfu_sim::InprocPipe>(it->first, it->second.generation, *session, it->second.cost);
}

}  // namespace stdfu
