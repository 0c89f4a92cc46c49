#pragma once
// The decisions of the upgrade's 250 ms tick, apart from the kit and the controls.
#include <cstdint>

#include "dfuse/dfu_operation_record.h"

// What a tick hands to the progress report: the phase and value, or nothing.
struct TickProgress {
  bool report;
  int phase;
  int value;
};
// DETACH, RETURN, UPLOAD and UPGRADE report the kit's percent under their own code; ERASE
// reports the elapsed seconds modulo 101, so the bar shows time during the erase pass.
TickProgress ProgressOfTick(std::int32_t operation, std::uint8_t percent, std::int64_t elapsedSeconds);

enum class TickOutcome {
  Running,      // nothing more this tick
  EraseEnded,   // chain the write pass
  WriteEnded,   // the update is done
  ReturnEnded,  // the device was sent out of DFU mode
  Unsupported,  // the device's firmware does not allow what was asked
  Failed,       // any other error: the status report
};
TickOutcome OutcomeOfTick(std::int32_t operation, std::uint8_t percent, std::uint32_t errorCode);

// A failed ERASE or UPGRADE pass leaves the new cycle offered.
bool FailedPassOffersNewCycle(std::int32_t operation);

// An erase or write pass is under way from the launch of the erase pass until the write pass
// has written its last block, the moment between the two included (the erase pass has ended
// and the write pass is about to be launched). Stopped there, the device holds erased or
// half-written flash. A pass that failed is no longer under way.
bool PassUnderWay(const DfuOperationRecord& record);

// At exit the program waits for a leave operation until its request to leave DFU mode has
// gone out (the worker awaits the device's unplug or plug, or identifies it), or until it
// has ended one way or the other; any other operation is stopped at once.
bool ExitMayProceed(const DfuOperationRecord& record);

// The front end keeps one timer: the panel starts one at every press of the update button,
// and an earlier one may still idle. The first timer to tick is adopted (`*adopted` 0
// means none yet); a tick of any other timer answers false and that timer is ended.
bool AdoptTimerTick(std::uintptr_t* adopted, std::uintptr_t tickingTimer);
