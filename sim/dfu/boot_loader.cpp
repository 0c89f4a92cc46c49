/*
 * Simulates a USB DFU boot loader with DfuSe commands as a state machine that moves only when it
 * is called; no thread or timer runs behind it. Control is the entry for transfers: it applies any
 * mode change that is due, checks the session, and passes the request through Dispatch to the
 * class or standard handler. A DNLOAD only stores its work; the first GETSTATUS starts the clock
 * on it, and a later GETSTATUS, once the time has passed, changes the flash. Injected faults are
 * checked along that path, and the public methods share one Impl under its mutex.
 */
#include "boot_loader.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "descriptors.h"

namespace dfu_sim {

Timing Timing::Realistic() {
  Timing t;
  t.eraseUsPerKiB = 12500;
  t.programUsPerKiB = 3000;
  t.commandUs = 1000;
  t.manifestMs = 50;
  t.reenumerateMs = 500;
  return t;
}

namespace {

constexpr std::uint8_t kDirectionIn = 0x80;
// Bits 5 and 6 of bmRequestType give the request type: 0x21 masks to 0x20 (class) and 0x80 to 0x00
// (standard). A vendor request, 0x40, matches neither and is stalled by Dispatch.
constexpr std::uint8_t kTypeMask = 0x60;
constexpr std::uint8_t kTypeStandard = 0x00;
constexpr std::uint8_t kTypeClass = 0x20;
constexpr std::size_t kLoggedHead = 16;
// The answer to UPLOAD block 0, sent in this order. It is separate from the switch in Complete and
// the cases in WorkDuration, so a new command has to be added in each place that concerns it.
constexpr std::uint8_t kSupportedCommands[] = {kGetCommands, kSetAddressPointer, kErase, kReadUnprotect};

std::uint64_t SteadyMicros() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Reads four bytes without checking, so callers first make sure the command is 5 bytes long. The
// bytes 00 08 40 00 give 0x00400800.
std::uint32_t LittleEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Rounds up, so a small non-zero job at a non-zero rate never costs 0: 1 byte at 3000 µs per KiB
// costs 3 µs, and 2048 bytes cost 6000 µs. The product is formed in 64 bits because a large sector
// times its rate can pass 32 bits.
std::uint64_t KiBCost(std::uint64_t bytes, std::uint32_t usPerKiB) { return (bytes * usPerKiB + 1023) / 1024; }

}  // namespace

// The work a DNLOAD asked for, carried out when its time has passed.
struct PendingWork {
  std::uint16_t block = 0;
  std::vector<std::uint8_t> data;
  // Both times stay 0 until the first GETSTATUS after the DNLOAD fills them in, so they mean
  // something only in dfuDNBUSY.
  std::uint64_t startUs = 0;
  std::uint64_t durationUs = 0;
};

// The methods here expect the caller to hold the mutex and take no lock themselves. The mutex is
// not recursive, so neither they nor a supplied clock may call back into a locking member of
// BootLoader.
struct BootLoader::Impl {
  std::mutex mutex;
  Clock clock;
  Faults faults;
  std::optional<std::uint8_t> powerOnError;
  std::vector<FlashTarget> targets;
  Descriptors descriptors;

  Mode mode = Mode::kDfu;
  // Goes up on leaving the bus and again on coming back in DFU mode, so a number obtained before a
  // drop never matches afterwards.
  std::uint64_t session = 1;  // changes whenever the device leaves the bus
  // Empty when no return is planned; the device then stays in its mode until Plug or another
  // departure.
  std::optional<std::uint64_t> modeChangeAtUs;  // when the current off-bus time ends
  Mode modeAfterChange = Mode::kDfu;

  std::uint8_t state = kDfuIdle;
  std::uint8_t status = kOk;
  std::uint8_t alternate = 0;
  std::uint32_t addressPointer = 0;
  PendingWork work;

  std::uint32_t leaveCount = 0;
  std::vector<EraseRecord> erases;
  std::vector<LoggedRequest> log;
  // Class requests use slots 0 to 255 and standard ones 256 to 511, so equal bRequest values do
  // not share a count. Neither a power-on nor SetFaults resets them.
  std::vector<std::uint32_t> requestCounts = std::vector<std::uint32_t>(512, 0);  // class, then standard
  bool writeErrorUsed = false;
  std::uint32_t dataUploads = 0;  // UPLOADs of block >= 2 that reached the memory

  std::uint64_t Now() const { return clock(); }

  // Applies a scheduled change of mode whose time has come.
  void Refresh() {
    if (modeChangeAtUs && Now() >= *modeChangeAtUs) {
      modeChangeAtUs.reset();
      if (modeAfterChange == Mode::kDfu) PowerOnInDfu();
      else mode = modeAfterChange;
    }
  }

  // Resets the protocol side only. Flash contents, the log, the erase list and the request counts
  // survive, as does the fault set. It needs at least one target, because the address pointer
  // starts at the first address of targets[0].
  void PowerOnInDfu() {
    mode = Mode::kDfu;
    ++session;
    state = powerOnError ? kDfuError : kDfuIdle;
    status = powerOnError.value_or(kOk);
    alternate = 0;
    addressPointer = targets[0].FirstAddress();
    work = PendingWork{};
  }

  // Drops off the bus; after `afterMs` (when given) it comes back in `next` mode.
  void LeaveBus(std::optional<std::uint32_t> afterMs, Mode next) {
    mode = Mode::kUnplugged;
    ++session;
    if (afterMs) {
      modeChangeAtUs = Now() + static_cast<std::uint64_t>(*afterMs) * 1000;
      modeAfterChange = next;
    } else {
      modeChangeAtUs.reset();
    }
  }

  FlashTarget& Target() { return targets[alternate]; }

  Outcome StallClass() {
    // The first error is kept until CLRSTATUS, so a host that sends more bad requests still reads
    // the original cause. Upload relies on this method for the state and then writes its own
    // status over the result.
    if (state != kDfuError) status = kErrStalledPkt;
    state = kDfuError;
    return Outcome::kStall;
  }

  void Fail(std::uint8_t why) {
    state = kDfuError;
    status = why;
  }

  // Turns the remaining time into the wait told to the host, rounded up so that an unscaled answer
  // never ends before the work: 6000 µs gives 6 ms, 1 µs gives 1 ms. At 50 percent 6000 µs is
  // reported as 3 ms while the work still takes 6. The cap is the largest value that fits the
  // three-byte field.
  std::uint32_t PollMs(std::uint64_t remainingUs) const {
    if (faults.reportedPollMs) return std::min<std::uint32_t>(*faults.reportedPollMs, 0xFFFFFF);
    std::uint64_t reported = remainingUs * faults.pollReportPercent / 100;
    std::uint64_t ms = (reported + 999) / 1000;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, 0xFFFFFF));
  }

  void StatusAnswer(std::vector<std::uint8_t>& data, std::uint32_t pollMs) const {
    // The wait goes out low byte first: 3200 ms is 0x000C80 and becomes 80 0C 00. The state is
    // read here, so callers make their transition before building the answer.
    data = {status, static_cast<std::uint8_t>(pollMs), static_cast<std::uint8_t>(pollMs >> 8),
            static_cast<std::uint8_t>(pollMs >> 16), state, 0};
  }

  // Only estimates time and rejects nothing; Complete does the checking later. An erase address
  // outside the target costs a plain command, and a sector that may not be erased still costs its
  // full size. With the realistic timing an 8 KiB sector takes 8192 * 12500 / 1024 = 100000 µs.
  std::uint64_t WorkDuration(const Config& config) {
    const Timing& t = config.timing;
    if (work.block >= 2) return KiBCost(work.data.size(), t.programUsPerKiB);
    if (work.data.size() == 5 && work.data[0] == kErase) {
      const Sector* s = Target().Find(LittleEndian32(&work.data[1]));
      return s ? KiBCost(s->size, t.eraseUsPerKiB) : t.commandUs;
    }
    if (work.data.size() == 1 && (work.data[0] == kErase || work.data[0] == kReadUnprotect)) {
      std::uint64_t total = 0;
      for (const Sector& s : Target().Sectors())
        if (s.access & kErasable) total += s.size;
      return KiBCost(total, t.eraseUsPerKiB);
    }
    return t.commandUs;
  }

  bool EraseFaultHits(const Sector& s) const {
    // Comparing with the start before subtracting avoids computing start + size, which could wrap
    // at the top of the address space. For a sector at 0x00400000 of 8192 bytes, 0x00401FFF hits
    // and 0x00402000 does not.
    return faults.eraseErrorAddress && *faults.eraseErrorAddress >= s.start &&
           *faults.eraseErrorAddress - s.start < s.size;
  }

  // Erases one sector; false (and dfuERROR) when the erase fault hits it.
  bool EraseSector(const Sector& s) {
    if (EraseFaultHits(s)) {
      Fail(faults.eraseStatus);
      return false;
    }
    Target().Erase(s);
    erases.push_back(EraseRecord{alternate, s.start});
    return true;
  }

  // Stops at the first sector the fault hits. Sectors before it stay erased and recorded, and the
  // state is already dfuERROR.
  bool EraseAll() {
    for (const Sector& s : Target().Sectors())
      if ((s.access & kErasable) && !EraseSector(s)) return false;
    return true;
  }

  // Carries out the finished work; leaves the state in dfuDNLOAD-IDLE or dfuERROR.
  void Complete(const Config& config) {
    // Success is assumed first; each failing path below overrides it through Fail.
    state = kDnloadIdle;
    const std::vector<std::uint8_t>& d = work.data;
    if (work.block >= 2) {
      // Fires once until SetFaults rearms it, so a host that clears the error and sends the same
      // block again gets it programmed.
      if (faults.writeError && !writeErrorUsed && faults.writeError->block == work.block) {
        writeErrorUsed = true;
        return Fail(faults.writeError->status);
      }
      // With the pointer at 0x00400000 and 2048-byte transfers, block 3 lands at 0x00400800. The
      // sum is kept in 64 bits because a high block number can carry it past 32 bits.
      const std::uint64_t offset = static_cast<std::uint64_t>(work.block - 2) * config.transferSize;
      const std::uint64_t address = addressPointer + offset;
      const auto length = static_cast<std::uint32_t>(d.size());
      // The 4 GiB limit is tested before the address is narrowed; otherwise a wrapped address
      // could land inside the target. Range errors are reported ahead of the permission check
      // below.
      if (address + length > 0x100000000ull || !Target().Covers(static_cast<std::uint32_t>(address), length))
        return Fail(kErrAddress);
      if (!Target().Allows(static_cast<std::uint32_t>(address), length, kWritable)) return Fail(kErrTarget);
      if (faults.corruptAddress && *faults.corruptAddress >= address && *faults.corruptAddress - address < length) {
        std::vector<std::uint8_t> taken = d;
        taken[*faults.corruptAddress - address] ^= 0x01;
        Target().Program(static_cast<std::uint32_t>(address), taken.data(), length);
        return;
      }
      Target().Program(static_cast<std::uint32_t>(address), d.data(), length);
      return;
    }
    // The first byte exists because Dnload never stores work for a zero-length request and Control
    // sizes the data to wLength.
    switch (d[0]) {
      case kGetCommands:
        if (d.size() != 1) return Fail(kErrTarget);
        return;
      case kSetAddressPointer: {
        if (d.size() != 5) return Fail(kErrTarget);
        const std::uint32_t address = LittleEndian32(&d[1]);
        if (!Target().Find(address)) return Fail(kErrAddress);
        addressPointer = address;
        return;
      }
      case kErase: {
        if (d.size() == 1) {
          EraseAll();
          return;
        }
        if (d.size() != 5) return Fail(kErrTarget);
        const Sector* s = Target().Find(LittleEndian32(&d[1]));
        if (!s) return Fail(kErrAddress);
        if (!(s->access & kErasable)) return Fail(kErrTarget);
        EraseSector(*s);
        return;
      }
      case kReadUnprotect:
        if (d.size() != 1) return Fail(kErrTarget);
        // The device leaves only if every erase succeeded. The GETSTATUS that triggered this still
        // gets its answer, with dfuDNLOAD-IDLE; the next request on the old session reports kGone.
        if (EraseAll()) LeaveBus(config.timing.reenumerateMs, Mode::kDfu);
        return;
      default:
        return Fail(kErrTarget);
    }
  }

  // Only accepts or refuses the request. Addresses and command bytes are not looked at here, so
  // their errors appear in a later GETSTATUS and not as a stall.
  Outcome Dnload(const Config& config, const Setup& setup, const std::vector<std::uint8_t>& data) {
    if (state != kDfuIdle && state != kDnloadIdle) return StallClass();
    // A zero-length DNLOAD asks to leave, whatever its block number, and is valid only after a
    // completed download step. It has to be handled before work is stored, since Complete reads
    // the first data byte.
    if (setup.wLength == 0) {
      if (state != kDnloadIdle) return StallClass();
      if (!(config.attributes & (kWillDetach | kManifestationTolerant))) {
        state = kDfuError;
        status = kErrNotDone;
        return Outcome::kStall;
      }
      state = kManifestSync;
      return Outcome::kOk;
    }
    if (setup.wLength > config.transferSize || setup.wValue == 1) return StallClass();
    work = PendingWork{};
    work.block = setup.wValue;
    work.data = data;
    state = kDnloadSync;
    return Outcome::kOk;
  }

  Outcome Upload(const Config& config, const Setup& setup, std::vector<std::uint8_t>& data) {
    if (!(config.attributes & kCanUpload) || faults.stallUpload) return StallClass();
    if (state != kDfuIdle && state != kUploadIdle) return StallClass();
    if (setup.wLength == 0 || setup.wLength > config.transferSize || setup.wValue == 1) return StallClass();
    if (setup.wValue == 0) {
      data.assign(std::begin(kSupportedCommands), std::end(kSupportedCommands));
      if (data.size() > setup.wLength) data.resize(setup.wLength);
    } else {
      const std::uint64_t address =
          addressPointer + static_cast<std::uint64_t>(setup.wValue - 2) * config.transferSize;
      if (address > 0xFFFFFFFFull) return StallClass();
      const auto start = static_cast<std::uint32_t>(address);
      // Counts how many bytes from the start lie in the target, crossing from sector to sector. A
      // request for 2048 bytes starting 512 before the end gives 512, and 0 means the start itself
      // is outside.
      std::uint32_t length = 0;
      while (length < setup.wLength && address + length <= 0xFFFFFFFFull && Target().Find(start + length)) ++length;
      if (length == 0 || !Target().Allows(start, length, kReadable)) {
        // StallClass sets the state; the status is then replaced so the host can tell a bad
        // address from an unreadable sector.
        StallClass();
        status = length == 0 ? kErrAddress : kErrTarget;
        return Outcome::kStall;
      }
      // Counted before the comparison, so a refusal from 1 already hits the first read. Reads
      // rejected above do not count.
      ++dataUploads;
      if (faults.uploadRefusal && dataUploads >= faults.uploadRefusal->from) {
        StallClass();
        status = faults.uploadRefusal->status;
        return Outcome::kStall;
      }
      data = Target().Read(start, length);
    }
    // A short answer ends the upload. The 4-byte command list asked for with wLength 2048 returns
    // to dfuIDLE, but with wLength 4 it leaves dfuUPLOAD-IDLE.
    state = data.size() < setup.wLength ? kDfuIdle : kUploadIdle;
    return Outcome::kOk;
  }

  Outcome GetStatus(const Config& config, const Setup& setup, std::vector<std::uint8_t>& data) {
    if (setup.wLength < 6) return StallClass();
    std::uint32_t pollMs = 0;
    // Timing starts at this request, not at the DNLOAD. The answer is dfuDNBUSY even for work of
    // zero length, so a host needs at least two GETSTATUS requests per block.
    if (state == kDnloadSync) {
      work.startUs = Now();
      work.durationUs = WorkDuration(config);
      state = kDnBusy;
      pollMs = PollMs(work.durationUs);
    } else if (state == kDnBusy) {
      const std::uint64_t elapsed = Now() - work.startUs;
      if (elapsed >= work.durationUs) {
        // Flash changes at this moment, not when the time runs out, so a test that reads memory
        // before this poll sees the old bytes. The answer below then carries the new state and a
        // wait of 0.
        Complete(config);
      } else {
        pollMs = PollMs(work.durationUs - elapsed);
      }
    } else if (state == kManifestSync) {
      state = kManifest;
      pollMs = config.timing.manifestMs;
      // Counts the departure even when the answer itself is dropped by the fault.
      ++leaveCount;
      const bool drop = faults.dropOnManifestStatus;
      StatusAnswer(data, pollMs);
      LeaveBus(config.timing.reenumerateMs, Mode::kApplication);
      if (drop) {
        data.clear();
        return Outcome::kGone;
      }
      return Outcome::kOk;
    }
    StatusAnswer(data, pollMs);
    return Outcome::kOk;
  }

  Outcome ClassRequest(const Config& config, const Setup& setup, std::vector<std::uint8_t>& data) {
    const bool in = (setup.bmRequestType & kDirectionIn) != 0;
    switch (setup.bRequest) {
      case kDnload:
        if (in) return StallClass();
        return Dnload(config, setup, data);
      case kUpload:
        if (!in) return StallClass();
        return Upload(config, setup, data);
      case kGetStatus:
        if (!in) return StallClass();
        return GetStatus(config, setup, data);
      case kClrStatus:
        // The error is cleared, but the address pointer and the alternate setting stay, so a host
        // can carry on from there.
        if (in || state != kDfuError) return StallClass();
        state = kDfuIdle;
        status = kOk;
        return Outcome::kOk;
      case kGetState:
        if (!in || setup.wLength < 1) return StallClass();
        data = {state};
        return Outcome::kOk;
      case kAbort:
        if (in) return StallClass();
        // An ABORT during pending or running work is refused and ends in dfuERROR; it does not
        // cancel the work cleanly back to idle.
        if (state != kDfuIdle && state != kDnloadIdle && state != kUploadIdle) return StallClass();
        state = kDfuIdle;
        return Outcome::kOk;
      default:
        return StallClass();
    }
  }

  // Refusals here return a plain stall and leave the DFU state and status alone, unlike class
  // requests.
  Outcome StandardRequest(const Config& config, const Setup& setup, std::vector<std::uint8_t>& data) {
    if (setup.bRequest == kGetDescriptor && (setup.bmRequestType & kDirectionIn)) {
      const auto type = static_cast<std::uint8_t>(setup.wValue >> 8);
      const auto index = static_cast<std::uint8_t>(setup.wValue & 0xFF);
      std::optional<std::vector<std::uint8_t>> d = descriptors.Get(type, index);
      if (!d) return Outcome::kStall;
      data = *d;
      // Cutting to wLength lets a host read the first 9 bytes of the configuration, learn the
      // total length and ask again.
      if (data.size() > setup.wLength) data.resize(setup.wLength);
      return Outcome::kOk;
    }
    if (setup.bRequest == kSetInterface && !(setup.bmRequestType & kDirectionIn)) {
      if (setup.wIndex != config.interfaceNumber || setup.wValue >= targets.size()) return Outcome::kStall;
      // Pending work looks up its target through the alternate setting when it completes, so a
      // switch now would send the data to another memory.
      if (state == kDnBusy || state == kDnloadSync || state == kManifestSync) return Outcome::kStall;
      alternate = static_cast<std::uint8_t>(setup.wValue);
      // Selecting a setting, even the current one, discards an address pointer set earlier.
      addressPointer = Target().FirstAddress();
      return Outcome::kOk;
    }
    return Outcome::kStall;
  }

  static std::size_t CountIndex(bool standard, std::uint8_t bRequest) {
    return (standard ? 256u : 0u) + bRequest;
  }

  bool Triggered(const std::optional<RequestTrigger>& trigger, bool standard, std::uint8_t bRequest) const {
    return trigger && trigger->standard == standard && trigger->bRequest == bRequest &&
           trigger->occurrence == requestCounts[CountIndex(standard, bRequest)];
  }

  Outcome Dispatch(const Config& config, const Setup& setup, std::vector<std::uint8_t>& data) {
    const std::uint8_t type = setup.bmRequestType & kTypeMask;
    const bool standard = type == kTypeStandard;
    if (!standard && (type != kTypeClass || (setup.wIndex & 0xFF) != config.interfaceNumber)) return Outcome::kStall;
    // Counted before the triggers are compared, so occurrence 1 means the first such request.
    // Requests for another interface or of vendor type have already returned and are not counted.
    ++requestCounts[CountIndex(standard, setup.bRequest)];
    if (Triggered(faults.unplug, standard, setup.bRequest)) {
      LeaveBus(faults.replugAfterMs, Mode::kDfu);
      return Outcome::kGone;
    }
    if (Triggered(faults.stall, standard, setup.bRequest)) return standard ? Outcome::kStall : StallClass();
    return standard ? StandardRequest(config, setup, data) : ClassRequest(config, setup, data);
  }
};

BootLoader::BootLoader(Config config, Clock clock) : impl_(std::make_unique<Impl>()), config_(std::move(config)) {
  if (config_.layouts.empty()) throw std::invalid_argument("a boot loader needs at least one memory target");
  // Keeps every alternate number and its string index, at most 4 + 199 = 203, within one byte.
  if (config_.layouts.size() > 200) throw std::invalid_argument("too many memory targets");
  if (config_.transferSize == 0) throw std::invalid_argument("transfer size 0");
  impl_->clock = clock ? std::move(clock) : Clock(SteadyMicros);
  // SetFaults later replaces this copy only, so Configuration() goes on showing the faults given
  // at construction.
  impl_->faults = config_.faults;
  for (const std::string& layout : config_.layouts) impl_->targets.emplace_back(layout, config_.initialFill);
  impl_->descriptors = BuildDescriptors(config_);
  impl_->powerOnError = config_.powerOnError;
  // Comes last because it reads the targets and powerOnError set above.
  impl_->PowerOnInDfu();
}

BootLoader::~BootLoader() = default;

std::optional<std::uint64_t> BootLoader::Connect() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->Refresh();
  if (impl_->mode != Mode::kDfu) return std::nullopt;
  return impl_->session;
}

// Only computes the wait and returns, so the lock is free while the caller waits and other threads
// can still use the device.
std::uint64_t BootLoader::UnansweredForUs(const Setup& setup) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl& d = *impl_;
  const bool standard = (setup.bmRequestType & 0x60) == kTypeStandard;
  if (!standard || !d.faults.holdStandardWhileBusy || d.state != kDnBusy) return 0;
  const std::uint64_t elapsed = d.Now() - d.work.startUs;
  return elapsed >= d.work.durationUs ? 0 : d.work.durationUs - elapsed;
}

Outcome BootLoader::Control(std::uint64_t session, const Setup& setup, std::vector<std::uint8_t>& data) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl& d = *impl_;
  d.Refresh();
  LoggedRequest entry;
  entry.setup = setup;
  const bool in = (setup.bmRequestType & kDirectionIn) != 0;
  if (!in) {
    // Makes the data exactly wLength bytes, padding with zeros or cutting, so later length checks
    // can rely on its size.
    data.resize(setup.wLength);
    entry.head.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), kLoggedHead)));
  }
  Outcome outcome;
  if (d.mode != Mode::kDfu || session != d.session) {
    outcome = Outcome::kGone;
  } else {
    outcome = d.Dispatch(config_, setup, data);
  }
  if (in && outcome != Outcome::kOk) data.clear();
  entry.outcome = outcome;
  entry.stateAfter = d.state;
  entry.statusAfter = d.status;
  // Requests on a dead session are logged too, with kGone and the state the device last had.
  d.log.push_back(std::move(entry));
  return outcome;
}

void BootLoader::Unplug() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->Refresh();
  impl_->LeaveBus(std::nullopt, Mode::kUnplugged);
}

// Starts a new session even if the device was already in DFU mode, so sessions opened earlier stop
// working.
void BootLoader::Plug() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->modeChangeAtUs.reset();
  impl_->PowerOnInDfu();
}

Mode BootLoader::CurrentMode() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->Refresh();
  return impl_->mode;
}

// Reading this does not finish flash work: dfuDNBUSY stays until a GETSTATUS arrives after the
// time is up.
std::uint8_t BootLoader::CurrentState() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->Refresh();
  return impl_->state;
}

std::uint8_t BootLoader::CurrentStatus() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->Refresh();
  return impl_->status;
}

std::uint8_t BootLoader::CurrentAlternate() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->Refresh();
  return impl_->alternate;
}

std::uint32_t BootLoader::AddressPointer() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->Refresh();
  return impl_->addressPointer;
}

std::uint32_t BootLoader::LeaveCount() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->leaveCount;
}

void BootLoader::SetFaults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->faults = faults;
  impl_->writeErrorUsed = false;
}

std::vector<std::uint8_t> BootLoader::Read(std::uint32_t address, std::uint32_t length, std::uint8_t alternate) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (alternate >= impl_->targets.size() || !impl_->targets[alternate].Covers(address, length)) return {};
  return impl_->targets[alternate].Read(address, length);
}

bool BootLoader::Preload(std::uint32_t address, const std::vector<std::uint8_t>& bytes, std::uint8_t alternate) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const auto length = static_cast<std::uint32_t>(bytes.size());
  if (alternate >= impl_->targets.size() || !impl_->targets[alternate].Covers(address, length)) return false;
  impl_->targets[alternate].Store(address, bytes.data(), length);
  return true;
}

std::vector<EraseRecord> BootLoader::Erases() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->erases;
}

std::vector<LoggedRequest> BootLoader::RequestLog() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->log;
}

std::vector<Sector> BootLoader::SectorsOf(std::uint8_t alternate) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<Sector> out;
  if (alternate >= impl_->targets.size()) return out;
  // Copies the layout fields and leaves the last member empty, so the result describes the sectors
  // without their contents.
  for (const Sector& s : impl_->targets[alternate].Sectors()) out.push_back(Sector{s.start, s.size, s.access, {}});
  return out;
}

}  // namespace dfu_sim
