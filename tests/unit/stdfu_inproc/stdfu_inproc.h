#pragma once
// STDFU in process, for host tests: link fwl_stdfu_inproc in place of STDFU.dll and every
// function of stdfu/stdfu.h works on simulated boot loaders registered by device path.
//
//   dfu_sim::BootLoader device;                       // sim/dfu/boot_loader.h
//   dfu_sim::AttachDevice("\\\\?\\usb#vid_1d5a&pid_7c31#sim#{...}", device);
//   STDFU_HANDLE h; STDFU_Open(path, &h);             // opens that device
//   ...
//   dfu_sim::DetachDevice(path);                      // before `device` is destroyed
//
// Paths compare without regard to ASCII case, as Windows device paths do. STDFU_Open fails
// (STDFU_OPENDRIVERERROR) for a path nobody attached and for a device that is not in DFU
// mode, and for a device that a pipe of this process already holds (STDFU opens a path
// once and shares it among its handles). A handle opened before the device left the bus
// (unplug, leaving DFU mode) stays
// valid as a handle, but its transfers fail (STDFU_ERRORWHILEREADING / ...WRITING), as they
// would on a real bus; a fresh STDFU_Open reaches the device again once it is back.
//
// Nothing here sleeps for bwPollTimeout: the caller does. Only the optional transfer cost
// below adds a real delay to each control transfer, for benchmarks that want USB-like speed.
#include <cstdint>
#include <string>

#include "boot_loader.h"

namespace dfu_sim {

// Real time each control transfer costs: a fixed part plus a part per KiB of data.
struct TransferCost {
  std::uint32_t perTransferUs = 0;
  std::uint32_t perKiBUs = 0;
  // A full-speed USB device: a control transfer takes about a frame (1 ms), and its data
  // moves at about 1 MiB/s of the bus's 12 Mbit/s.
  static TransferCost FullSpeedUsb() { return TransferCost{1000, 1000}; }
};

// Registers `device` under `path` (replacing an earlier registration of that path). The
// device must outlive its registration.
void AttachDevice(const std::string& path, BootLoader& device, TransferCost cost = TransferCost{});
// Removes the registration; transfers already in progress finish first.
void DetachDevice(const std::string& path);

}  // namespace dfu_sim
