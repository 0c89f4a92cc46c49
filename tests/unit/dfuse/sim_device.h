#pragma once
// A simulated DfuSe boot loader reachable through the in-process STDFU under a path of its
// own, and helpers that run kit operations on it as the front end would.
#include <cstdint>
#include <string>
#include <vector>

#include "boot_loader.h"
#include "dfuse/dfuse_kit.h"
#include "stdfu_inproc.h"

namespace dfuse_test {

class SimDevice {
 public:
  explicit SimDevice(dfu_sim::Config config = dfu_sim::Config{}, dfu_sim::TransferCost cost = dfu_sim::TransferCost{},
                     dfu_sim::BootLoader::Clock clock = dfu_sim::BootLoader::Clock{});
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  dfu_sim::BootLoader& Device() { return device_; }
  const std::string& Path() const { return path_; }

  // A record for an operation on this device, as the front end fills it.
  DfuOperationRecord Record(std::int32_t operation, DfuImageHandle image) const;

 private:
  dfu_sim::BootLoader device_;
  std::string path_;
};

struct Finished {
  DfuOperationRecord record{};         // the final record handed out by the stop
  std::vector<std::uint8_t> percents;  // every percent seen while polling, in order
  bool ended = false;                  // percent 100 or an error code was seen
};

// Launches the record and polls it (sleeping between polls) until its percent reaches 100
// or its error code is set, then stops it. Gives up after `limitMs`.
Finished RunToEnd(const DfuOperationRecord& record, std::uint32_t limitMs = 30000);

// Launches the record and polls it until the device reports dfuDNBUSY: the worker is then
// in a wait the device asked for. The caller stops the operation.
DfuOperationHandle LaunchUntilBusy(const DfuOperationRecord& record);

// The map entry of target 0 of a device, kept with its map.
class DeviceMap {
 public:
  explicit DeviceMap(const std::string& path);
  ~DeviceMap();
  DeviceMap(const DeviceMap&) = delete;
  DeviceMap& operator=(const DeviceMap&) = delete;
  std::uint32_t Result() const { return result_; }
  DfuTargetEntry Target(std::uint32_t index) const;

 private:
  DeviceMapping mapping_ = nullptr;
  std::uint32_t result_ = 0;
};

// A prepared image holding `elements` for alternate setting 0.
DfuImageHandle PreparedImage(DfuTargetEntry target, std::int32_t operation,
                             const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& elements);

// The erase pass and then the write pass that reuses its record, as the front end chains
// them; the erase pass must succeed. The write pass's end.
Finished EraseThenWrite(SimDevice& sim, const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& elements);

// The start of every sector the device erased, in order.
std::vector<std::uint32_t> ErasedSectors(dfu_sim::BootLoader& device);

// How often the device saw a request with this bRequest (class requests).
std::size_t CountRequests(dfu_sim::BootLoader& device, std::uint8_t bRequest);

}  // namespace dfuse_test
