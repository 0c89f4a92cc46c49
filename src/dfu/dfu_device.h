#pragma once
// What the upgrade reads of the last discovery: the device in use and its memory map.
#include "dfuse/dfuse_kit.h"

// The interface path of entry 0 of the device table (empty when none was read).
const char* DfuDevicePath();

// The entry of target 0 of the current memory map, or none when there is no map.
DfuTargetEntry DfuTargetZero();
