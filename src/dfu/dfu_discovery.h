#pragma once
// Finding the instrument in DFU mode.
#include "dfu/dfu_discovery_rules.h"

// 1 when a usable DFU device was found, its descriptors read and its memory map built;
// 0 otherwise (it has told the user why).
int DiscoverDfuDevice();

// Whether the device in use (the last discovery's first entry) is still among the present
// DFU interfaces. Asks SetupAPI only, nothing of the device: for a device change while a pass
// holds the device, which may be too busy with its flash to answer a request in time.
bool DfuDeviceStillListed();

// The ids of the device that the last successful discovery found.
DfuDeviceIds DiscoveredDfuDeviceIds();
