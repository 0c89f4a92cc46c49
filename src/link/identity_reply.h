#pragma once
// What the instrument's identification replies say. Portable; texts are Windows-1251 bytes.
#include "link/device_identity.h"

// Reads the reply to "*IDN?\r" (a zero-terminated text). Empties modelCode, modelName,
// serialNumber, cuVersion and displayId first; returns 1 when the reply holds a product
// word (modelCode and the three texts are then filled), 0 otherwise.
int ParseIdentityReply(const char* reply, DeviceIdentity& identity);

// displayId becomes the reply to "*IDLCD\r" up to its first carriage return, cut to fit.
void TakeDisplayIdReply(const char* reply, DeviceIdentity& identity);

// Splits displayId into displayModel (before the first underscore, upper-cased) and
// displayVersion (the parenthesised part after the underscores, lower-cased).
void SplitDisplayId(DeviceIdentity& identity);
