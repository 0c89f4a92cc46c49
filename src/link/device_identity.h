#pragma once
// The connected instrument's identity as read over the serial link. One instance per
// process, owned by identification; texts are Windows-1251 byte strings.
#include <cstdint>

using ModelCode = std::int32_t;
constexpr ModelCode MODEL_UNKNOWN = 0;
constexpr ModelCode MODEL_R5 = 1;  // "ORSEL-5xxx", file code "R5M"
constexpr ModelCode MODEL_R7 = 2;  // "ORSEL-7xxx", file code "R7M"
constexpr ModelCode MODEL_R8 = 3;  // "ORSEL-8xxx", file code "R8M"

struct DeviceIdentity {
  ModelCode modelCode;
  char modelName[32];
  char serialNumber[32];
  char cuVersion[32];
  char displayId[32];
  char displayModel[64];
  char displayVersion[64];
};

extern DeviceIdentity g_deviceIdentity;

// Forgets the instrument: modelCode 0; modelName, serialNumber, cuVersion and displayId empty.
void ClearDeviceIdentity(DeviceIdentity& identity);
