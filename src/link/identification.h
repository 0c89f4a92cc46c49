#pragma once
// Splits g_deviceIdentity.displayId into displayModel and displayVersion.
void ParseDisplayId();
