#pragma once
// The DFU 1.1 requests, with the DfuSe commands, that one operation sends to its device.
// Each step writes its current-request code into the record before it starts, so a
// report names the step at which the operation stood. A step returns DFUSE_NOERROR, a
// kit error code, or kSessionStopped when the caller asked the worker to stop.
#include <chrono>
#include <cstdint>
#include <optional>

#include "dfuse/worker_control.h"
#include "stdfu/stdfu.h"

constexpr std::uint32_t kSessionStopped = 0xFFFFFFFFu;
// An UPLOAD that the device refused and answered for with dfuERROR, whatever its bStatus:
// errSTALLEDPKT from a plain stall, or a status of the boot loader's own (errTARGET,
// errADDRESS, errVENDOR, ...) for memory it does not let be read.
constexpr std::uint32_t kUploadRefused = 0xFFFFFFFEu;

// DFU states.
constexpr std::uint8_t DFU_STATE_IDLE = 2;
constexpr std::uint8_t DFU_STATE_DNLOAD_SYNC = 3;
constexpr std::uint8_t DFU_STATE_DNBUSY = 4;
constexpr std::uint8_t DFU_STATE_DNLOAD_IDLE = 5;
constexpr std::uint8_t DFU_STATE_MANIFEST_SYNC = 6;
constexpr std::uint8_t DFU_STATE_MANIFEST = 7;
constexpr std::uint8_t DFU_STATE_UPLOAD_IDLE = 9;
constexpr std::uint8_t DFU_STATE_ERROR = 10;

// bmAttributes bits of the DFU functional descriptor.
constexpr std::uint8_t DFU_ATTR_CAN_UPLOAD = 0x02;
constexpr std::uint8_t DFU_ATTR_MANIFESTATION_TOLERANT = 0x04;
constexpr std::uint8_t DFU_ATTR_WILL_DETACH = 0x08;

struct SessionTimings {
  // Longest a device may stay busy on one request. A poll timeout is the device's own word
  // and may be garbled (up to 4.6 hours): no wait ever runs past this limit.
  std::uint32_t busyLimitMs = 60000;
  std::uint32_t zeroPollMs = 1;          // pause when a busy device gives no poll timeout
  std::uint32_t replugStepMs = 50;       // period of the checks while the device re-enumerates
  std::uint32_t unplugTimeoutMs = 5000;  // a device that has not gone by then did not leave;
                                         // its poll timeouts are cut to this time too
  std::uint32_t plugTimeoutMs = 2000;    // a device not back by then runs its application
};

std::uint32_t PollTimeoutOf(const DFUSTATUS& status);

class DfuSession {
 public:
  DfuSession(WorkerControl& control, const SessionTimings& timings) : control_(control), timings_(timings) {}
  ~DfuSession();
  DfuSession(const DfuSession&) = delete;
  DfuSession& operator=(const DfuSession&) = delete;

  std::uint32_t Open(const char* path);
  // Reads the functional descriptor; the record gets the transfer size.
  std::uint32_t ReadFunctionalDescriptor();
  std::uint32_t SelectTarget(std::uint8_t alternate);
  // Brings the device to dfuIDLE: clears an error (one left by an earlier failed pass),
  // aborts a finished transfer, waits out a busy state within the busy limit.
  std::uint32_t EnsureIdle();
  std::uint32_t SetAddressPointer(std::uint32_t address);
  std::uint32_t EraseSector(std::uint32_t address);
  // One data block (block >= 2) and the wait until the device has written it.
  std::uint32_t WriteBlock(std::uint16_t block, std::uint32_t address, const std::uint8_t* data,
                           std::uint32_t length);
  // One UPLOAD (block >= 2) of `length` bytes into `data`; a short answer fills only its
  // bytes. kUploadRefused when the device refused it (see there); the device then stays in
  // dfuERROR and RefusalStatus() is the bStatus it gave.
  std::uint32_t ReadBlock(std::uint16_t block, std::uint32_t address, std::uint8_t* data, std::uint32_t length);
  std::uint8_t RefusalStatus() const { return refusalStatus_; }
  std::uint32_t Abort();
  std::uint32_t Detach();
  // The zero-length download that ends DFU mode, and the wait for the device to leave the
  // bus and, if it does so within the timings, to come back and be identified.
  std::uint32_t Leave(const char* path);
  std::uint32_t Close();

  std::uint8_t Attributes() const { return attributes_; }
  std::uint16_t TransferSize() const { return transferSize_; }

 private:
  std::uint32_t Step(std::uint32_t request);
  // Step, and the block, its length and address into the record.
  std::uint32_t BlockStep(std::uint32_t request, std::uint16_t block, std::uint32_t length, std::uint32_t address);
  std::uint32_t GetStatus(DFUSTATUS& status);
  std::uint32_t Command(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t address);
  // Since when the device has kept the kit waiting on the current request.
  struct BusyWait {
    std::optional<std::chrono::steady_clock::time_point> since;
    int answersWithoutTimeout = 0;
  };
  // One wait while the device says it is busy: as long as it asks, but never past the busy
  // limit; DFUSE_OP_RETRY once the limit has been spent.
  std::uint32_t WaitWhileBusy(const DFUSTATUS& status, BusyWait& wait);
  std::uint32_t AwaitDownload();
  std::uint32_t AwaitUnplug(bool gone, std::uint32_t pollMs);
  std::uint32_t AwaitPlug(const char* path);

  WorkerControl& control_;
  SessionTimings timings_;
  STDFU_HANDLE handle_ = nullptr;
  std::uint32_t interface_ = 0;
  std::uint8_t attributes_ = 0;
  std::uint16_t transferSize_ = 0;
  std::uint16_t detachTimeout_ = 0;
  std::uint8_t refusalStatus_ = 0;
};
