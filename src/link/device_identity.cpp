#include "link/device_identity.h"

DeviceIdentity g_deviceIdentity{};

void ClearDeviceIdentity(DeviceIdentity& identity) {
  identity.modelCode = MODEL_UNKNOWN;
  identity.modelName[0] = '\0';
  identity.serialNumber[0] = '\0';
  identity.cuVersion[0] = '\0';
  identity.displayId[0] = '\0';
}
