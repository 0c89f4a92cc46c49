#pragma once
// The simulated DfuSe boot loader of the instrument: a USB DFU 1.1 device with the DfuSe
// extensions (bcdDFU 0x011A), seen through its control endpoint.
//
// USB side (what a host backend calls):
//   Connect() opens a session while the device is in DFU mode; Control() carries one control
//   transfer of that session. Standard GET_DESCRIPTOR (device, configuration, string) and
//   SET_INTERFACE are answered besides the DFU class requests. A session dies when the device
//   leaves the bus (unplug, leaving DFU mode); its transfers then report Outcome::Gone.
//
// The DFU state machine is the strict one of DFU 1.1:
//   dfuIDLE:         DNLOAD (wLength > 0) -> dfuDNLOAD-SYNC; UPLOAD -> dfuUPLOAD-IDLE (a short
//                    answer ends the upload: back to dfuIDLE); ABORT stays.
//   dfuDNLOAD-SYNC:  GETSTATUS starts the work and answers dfuDNBUSY with bwPollTimeout.
//   dfuDNBUSY:       GETSTATUS answers dfuDNBUSY (with the remaining time) until the work's
//                    time has passed on the device's clock, then carries the work out and
//                    answers dfuDNLOAD-IDLE, or dfuERROR with bStatus saying why.
//   dfuDNLOAD-IDLE:  DNLOAD (wLength > 0) -> dfuDNLOAD-SYNC; DNLOAD (wLength 0) -> dfuMANIFEST-SYNC
//                    when bmAttributes has will-detach or manifestation-tolerant, otherwise it
//                    stalls with errNOTDONE; ABORT -> dfuIDLE.
//   dfuMANIFEST-SYNC: GETSTATUS answers dfuMANIFEST and the device leaves DFU mode: it drops
//                    off the bus and, after Timing::reenumerateMs, runs its application.
//   dfuUPLOAD-IDLE:  UPLOAD continues; ABORT -> dfuIDLE.
//   dfuERROR:        CLRSTATUS -> dfuIDLE with bStatus OK.
//   GETSTATUS and GETSTATE are answered in every state. Any other request, and any request
//   in a state that does not accept it, stalls; a stalled class request puts the device in
//   dfuERROR with errSTALLEDPKT (a stall in dfuERROR keeps the earlier bStatus).
//
// DfuSe:
//   DNLOAD block 0 carries a command: 0x21 + 4-byte address sets the address pointer (an
//   address outside the current target: errADDRESS); 0x41 + 4-byte address erases the
//   sector that holds it (outside: errADDRESS, sector not erasable: errTARGET); 0x41 alone
//   erases every erasable sector of the current target; 0x92 erases everything and the device
//   restarts (drops off and comes back in DFU mode); 0x00 does nothing. Unknown commands and
//   malformed lengths end in errTARGET. DNLOAD block 1 stalls.
//   Data: block n >= 2 is programmed at address pointer + (n - 2) * transferSize. Outside the
//   target: errADDRESS; in a sector without the writable bit: errTARGET. Programming only
//   clears bits (each byte becomes old & new), as flash does, so a write over an unerased
//   sector leaves a visible mix.
//   UPLOAD block 0 lists the commands (0x00 0x21 0x41 0x92); block n >= 2 reads at
//   address pointer + (n - 2) * transferSize; a read running past the end of the target gives
//   a short answer; a start outside the target or in an unreadable sector stalls.
//   DNLOAD and UPLOAD longer than the device's transfer size stall.
//   UPLOAD stalls on a device whose bmAttributes lacks bitCanUpload: it never offered it.
//
// Thread safety: every public member takes the device's own mutex, so a worker thread may
// drive the USB side while a test thread inspects or changes faults.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dfu_codes.h"
#include "flash_target.h"

namespace dfu_sim {

// The 8 bytes of a USB SETUP packet.
struct Setup {
  std::uint8_t bmRequestType = 0;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;
};

enum class Outcome {
  kOk,     // the transfer completed
  kStall,  // the device stalled the request
  kGone,   // the device is not on the bus (any more) for this session
};

// How long the device's work takes, on the device's clock. All zero: instant (fast tests).
struct Timing {
  std::uint32_t eraseUsPerKiB = 0;    // sector erase; a mass erase costs the sum of its sectors
  std::uint32_t programUsPerKiB = 0;  // data block programming
  std::uint32_t commandUs = 0;        // set address pointer, the empty command
  std::uint32_t manifestMs = 0;       // bwPollTimeout of the manifestation answer
  std::uint32_t reenumerateMs = 0;    // off the bus after leaving, before the application runs
  // A slow flash: erasing 12.5 ms per KiB (an 8 KiB sector 100 ms, a 256 KiB one 3.2 s),
  // programming 3 ms per KiB (a 2 KiB block 6 ms).
  static Timing Realistic();
};

// The n-th request (counted from 1 over the device's life) with this bRequest: a DFU class
// request, or with `standard` a standard request (GET_DESCRIPTOR 6, SET_INTERFACE 11).
struct RequestTrigger {
  std::uint8_t bRequest = 0;
  std::uint32_t occurrence = 1;
  bool standard = false;
};

struct Faults {
  // The first data DNLOAD whose block number (wValue) equals `block` ends in dfuERROR with
  // `status` (typically kErrWrite or kErrProg) instead of being programmed.
  struct BlockError {
    std::uint16_t block = 2;
    std::uint8_t status = kErrWrite;
  };
  std::optional<BlockError> writeError;
  // An erase command whose sector holds this address (and any mass erase that would erase
  // that sector) ends in dfuERROR with `eraseStatus`.
  std::optional<std::uint32_t> eraseErrorAddress;
  std::uint8_t eraseStatus = kErrErase;
  // This request stalls (once).
  std::optional<RequestTrigger> stall;
  // The device drops off the bus when this request arrives (the request fails with Gone).
  std::optional<RequestTrigger> unplug;
  // After such an unplug, the device comes back in DFU mode this many ms later.
  std::optional<std::uint32_t> replugAfterMs;
  // bwPollTimeout as a percentage of the real work time (under 100: an under-reporting device).
  std::uint32_t pollReportPercent = 100;
  // Every busy answer gives this bwPollTimeout (ms, at most 0xFFFFFF), whatever the work
  // needs: a garbled word. The work itself still takes its own time.
  std::optional<std::uint32_t> reportedPollMs;
  // When leaving DFU mode, the manifestation GETSTATUS itself fails as the device drops off.
  bool dropOnManifestStatus = false;
  // The byte programmed at this address is stored with its lowest bit flipped while the
  // block is answered OK: a byte the flash did not take.
  std::optional<std::uint32_t> corruptAddress;
  // Every UPLOAD stalls, as on a boot loader whose memory is read-protected.
  bool stallUpload = false;
  // The `from`-th data UPLOAD (block >= 2 within the target's readable sectors, counted
  // from 1 over the device's life) and every later one stall and leave the device in
  // dfuERROR with `status`: a boot loader that refuses reads with a status of its own
  // (errTARGET for a protected area, errVENDOR) rather than errSTALLEDPKT, from the first
  // read on or only after some.
  struct UploadRefusal {
    std::uint32_t from = 1;
    std::uint8_t status = kErrTarget;
  };
  std::optional<UploadRefusal> uploadRefusal;
  // While its flash work is under way (dfuDNBUSY, before the work's time is up) the device
  // answers no standard request: the host's control transfer waits until the work is done,
  // and fails once the host's time-out is reached first, as a boot loader that programs its
  // flash with the USB peripheral unattended.
  bool holdStandardWhileBusy = false;
};

struct Config {
  std::uint16_t idVendor = 0x1D5A;
  std::uint16_t idProduct = 0x7C31;
  std::uint16_t bcdDevice = 0x0314;
  std::uint16_t bcdDFU = 0x011A;  // a wrong version is a knob of its own
  std::uint8_t attributes = kCanDownload | kCanUpload | kWillDetach;
  std::uint16_t detachTimeoutMs = 255;
  std::uint16_t transferSize = 2048;  // the largest DNLOAD/UPLOAD the device accepts
  // What the functional descriptor advertises when it differs from transferSize (a wrong
  // transfer size).
  std::optional<std::uint16_t> advertisedTransferSize;
  std::uint8_t interfaceNumber = 0;
  std::string manufacturer = "ORSEL";
  std::string product = "Instrument boot loader";
  std::string serialNumber = "OR7D0A51E2C9";
  // One memory-layout string per alternate setting, in order.
  std::vector<std::string> layouts = {
      "@Program Flash  /0x00400000/04*008Kg,03*032Kg,04*256Kg",
      "@Option Area  /0x20FF0000/01*032 e",
  };
  std::uint8_t initialFill = 0xFF;  // content of every sector at power-on
  // Every power-on in DFU mode (start, Plug, coming back after a restart) finds the device
  // in dfuERROR with this bStatus, as a boot loader that judged its application corrupt
  // (kErrFirmware) or kept the error of a failed write (kErrWrite); CLRSTATUS clears it.
  std::optional<std::uint8_t> powerOnError;
  Timing timing;
  Faults faults;
};

enum class Mode {
  kDfu,          // on the bus as the DFU boot loader
  kUnplugged,    // off the bus
  kApplication,  // left DFU mode and runs the application (no DFU interface)
};

struct LoggedRequest {
  Setup setup;
  std::vector<std::uint8_t> head;  // the first bytes (at most 16) of the OUT data
  Outcome outcome = Outcome::kOk;
  std::uint8_t stateAfter = 0;
  std::uint8_t statusAfter = 0;
};

struct EraseRecord {
  std::uint8_t alternate = 0;
  std::uint32_t sectorStart = 0;
};

class BootLoader {
 public:
  // Monotonic microseconds. The default is the steady clock.
  using Clock = std::function<std::uint64_t()>;

  // Throws std::invalid_argument for a malformed layout or an empty layout list.
  explicit BootLoader(Config config = Config{}, Clock clock = Clock{});
  BootLoader(const BootLoader&) = delete;
  BootLoader& operator=(const BootLoader&) = delete;
  ~BootLoader();

  // --- USB side ---
  // A session while the device is in DFU mode, nothing otherwise.
  std::optional<std::uint64_t> Connect();
  // One control transfer. OUT: `data` holds the wLength bytes sent. IN: `data` receives the
  // answer (at most wLength bytes).
  Outcome Control(std::uint64_t session, const Setup& setup, std::vector<std::uint8_t>& data);
  // How long a request that arrives now goes unanswered (µs) before Control may answer it:
  // the rest of the work under way for a standard request under holdStandardWhileBusy, else 0.
  // The caller waits that long in real time.
  std::uint64_t UnansweredForUs(const Setup& setup);

  // --- test side ---
  void Unplug();  // off the bus now
  void Plug();    // back on the bus in DFU mode, as after a power-on with "S" held
  Mode CurrentMode();
  std::uint8_t CurrentState();
  std::uint8_t CurrentStatus();
  std::uint8_t CurrentAlternate();
  std::uint32_t AddressPointer();
  std::uint32_t LeaveCount();  // how often the device left DFU mode for its application
  const Config& Configuration() const { return config_; }
  void SetFaults(const Faults& faults);

  // Content of alternate setting `alternate`; empty when the range is not all inside it.
  std::vector<std::uint8_t> Read(std::uint32_t address, std::uint32_t length, std::uint8_t alternate = 0);
  // Puts bytes in place (old firmware before a test); false when the range is not inside.
  bool Preload(std::uint32_t address, const std::vector<std::uint8_t>& bytes, std::uint8_t alternate = 0);
  // Every sector erase carried out, in order (a mass erase lists each of its sectors).
  std::vector<EraseRecord> Erases();
  std::vector<LoggedRequest> RequestLog();
  // The layout strings' sectors (start, size, access), for a test to compute expectations.
  std::vector<Sector> SectorsOf(std::uint8_t alternate);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Config config_;
};

}  // namespace dfu_sim
