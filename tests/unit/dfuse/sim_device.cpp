/*
 * Puts a simulated boot loader under a device path of its own and runs kit operations against it.
 * A SimDevice attaches the boot loader when built and detaches it when destroyed, so it has to
 * live as long as the operations on its path. Its records go to RunToEnd or LaunchUntilBusy, which
 * launch and poll them. EraseThenWrite joins the parts: it prepares two images, runs the erase and
 * hands the erase's final record on to the write. Kit calls that fail in these helpers throw
 * std::runtime_error, while a failed mapping is kept as a result to ask for.
 */
#include "sim_device.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "dfuse/image_prepare.h"

namespace dfuse_test {

namespace {

// The atomic counter goes up before it is used, so the first path holds kit-test-1 and no two
// devices of one process share a path, even when threads build them.
std::string FreshPath() {
  static std::atomic<int> counter{0};
  return "\\\\?\\usb#vid_1d5a&pid_7c31#kit-test-" + std::to_string(++counter) +
         "#{3fe809ab-fb91-4cb5-a643-69670d52366e}";
}

}  // namespace

SimDevice::SimDevice(dfu_sim::Config config, dfu_sim::TransferCost cost, dfu_sim::BootLoader::Clock clock)
    : device_(std::move(config), std::move(clock)), path_(FreshPath()) {
  dfu_sim::AttachDevice(path_, device_, cost);
}

SimDevice::~SimDevice() { dfu_sim::DetachDevice(path_); }

DfuOperationRecord SimDevice::Record(std::int32_t operation, DfuImageHandle image) const {
  DfuOperationRecord record{};
  // The same GUID as the one that ends the path from FreshPath; a change to one needs the other
  // changed too.
  record.interfaceClass = DfuGuid{0x3FE809AB, 0xFB91, 0x4CB5, {0xA6, 0x43, 0x69, 0x67, 0x0D, 0x52, 0x36, 0x6E}};
  record.operation = operation;
  record.image = image;
  // strncpy adds no zero when it cuts, so the last byte is left out of the copy and keeps the zero
  // it got from the initialisation.
  std::strncpy(record.devicePath, path_.c_str(), sizeof record.devicePath - 1);
  return record;
}

Finished RunToEnd(const DfuOperationRecord& record, std::uint32_t limitMs) {
  Finished finished;
  DfuOperationHandle operation = nullptr;
  if (DfuOperation_Launch(&record, &operation) != DFUSE_NOERROR) throw std::runtime_error("launch failed");
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < giveUp) {
    DfuOperationRecord status{};
    if (DfuOperation_GetStatus(operation, &status) != DFUSE_NOERROR) throw std::runtime_error("status failed");
    const std::uint8_t percent = status.percent;
    // Equal readings in a row are stored once: 0, 0, 40, 40, 100 becomes 0, 40, 100. A percent
    // that falls back is still stored, so a test can check the order.
    if (finished.percents.empty() || finished.percents.back() != percent) finished.percents.push_back(percent);
    if (percent == 100 || status.errorCode != DFUSE_NOERROR) {
      finished.ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Reached after a timeout too: the operation is stopped and its last record fetched, but `ended`
  // stays false.
  if (DfuOperation_Stop(&operation, &finished.record) != DFUSE_NOERROR) throw std::runtime_error("stop failed");
  return finished;
}

DfuOperationHandle LaunchUntilBusy(const DfuOperationRecord& record) {
  DfuOperationHandle operation = nullptr;
  if (DfuOperation_Launch(&record, &operation) != DFUSE_NOERROR) throw std::runtime_error("launch failed");
  DfuOperationRecord status{};
  // There is no time limit here, so the record must be for an operation that brings the device to
  // dfuDNBUSY.
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (DfuOperation_GetStatus(operation, &status) != DFUSE_NOERROR) throw std::runtime_error("status failed");
  } while (status.dfuStatus.bState != dfu_sim::kDnBusy);
  return operation;
}

DeviceMap::DeviceMap(const std::string& path) {
  std::uint32_t count = 0;
  // A failure does not throw here; callers check Result() before they ask for a target.
  result_ = DeviceMapping_Create(path.c_str(), &mapping_, &count);
}

DeviceMap::~DeviceMap() {
  if (mapping_ != nullptr) DeviceMapping_Release(&mapping_);
}

DfuTargetEntry DeviceMap::Target(std::uint32_t index) const {
  DfuTargetEntry target = nullptr;
  if (DeviceMapping_GetTarget(mapping_, index, &target) != DFUSE_NOERROR) throw std::runtime_error("no such target");
  return target;
}

DfuImageHandle PreparedImage(DfuTargetEntry target, std::int32_t operation,
                             const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& elements) {
  DfuImageHandle image = nullptr;
  if (DfuImage_CreateForTarget(target, &image) != DFUSE_NOERROR) throw std::runtime_error("no image");
  for (const auto& [address, bytes] : elements) image->data.elements.push_back(DfuElement{address, bytes});
  if (DfuImage_Prepare(image, target, operation, 0) != DFUSE_NOERROR) throw std::runtime_error("prepare failed");
  return image;
}

Finished EraseThenWrite(SimDevice& sim,
                        const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& elements) {
  DeviceMap map(sim.Path());
  if (map.Result() != DFUSE_NOERROR) throw std::runtime_error("no map");
  // Both images are prepared before the erase run starts, from the same elements but each for its
  // own operation.
  DfuImageHandle writeImage = PreparedImage(map.Target(0), DFU_OP_UPGRADE, elements);
  DfuImageHandle eraseImage = PreparedImage(map.Target(0), DFU_OP_ERASE, elements);
  const Finished erased = RunToEnd(sim.Record(DFU_OP_ERASE, eraseImage));
  DfuImage_Destroy(&eraseImage);
  // A run that timed out can end without an error code, so the percent is checked as well.
  if (erased.record.errorCode != DFUSE_NOERROR || erased.record.percent != 100) {
    DfuImage_Destroy(&writeImage);
    throw std::runtime_error("erase failed");
  }
  // Starting from the erase's final record carries over what that pass left in it; only the
  // operation and the image are replaced.
  DfuOperationRecord record = erased.record;
  record.operation = DFU_OP_UPGRADE;
  record.image = writeImage;
  const Finished written = RunToEnd(record);
  DfuImage_Destroy(&writeImage);
  return written;
}

// A sector erased twice is listed twice, so a comparison with the expected list also shows
// repeated or reordered erases.
std::vector<std::uint32_t> ErasedSectors(dfu_sim::BootLoader& device) {
  std::vector<std::uint32_t> starts;
  for (const dfu_sim::EraseRecord& e : device.Erases()) starts.push_back(e.sectorStart);
  return starts;
}

std::size_t CountRequests(dfu_sim::BootLoader& device, std::uint8_t bRequest) {
  std::size_t count = 0;
  for (const dfu_sim::LoggedRequest& logged : device.RequestLog()) {
    // Bits 5 and 6 of bmRequestType give the request type, and 0x20 means class. So 0x21 and 0xA1
    // both count, while a standard request (0x80) with the same bRequest number does not.
    if ((logged.setup.bmRequestType & 0x60) == 0x20 && logged.setup.bRequest == bRequest) ++count;
  }
  return count;
}

}  // namespace dfuse_test
