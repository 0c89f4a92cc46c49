#pragma once
// The device interface class of DFU interfaces, {3FE809AB-FB91-4CB5-A643-69670D52366E}:
// discovery enumerates it and every kit operation is handed it.
#include "dfuse/dfu_operation_record.h"

constexpr DfuGuid kDfuInterfaceClass{0x3FE809ABu, 0xFB91u, 0x4CB5u, {0xA6, 0x43, 0x69, 0x67, 0x0D, 0x52, 0x36, 0x6E}};
