#pragma once
// Finding the instrument in DFU mode.
#include "dfu/dfu_discovery_rules.h"

// 1 when a usable DFU device was found, its descriptors read and its memory map built;
// 0 otherwise (it has told the user why).
int DiscoverDfuDevice();

// The ids of the device that the last successful discovery found.
DfuDeviceIds DiscoveredDfuDeviceIds();
