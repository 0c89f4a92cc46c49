#pragma once
// What the names of the chosen firmware files say. Texts are Windows-1251 byte strings.
#include "link/device_identity.h"

struct CuFileInfo {
  char path[780];
  char modelPiece[64];
  ModelCode modelCode;
  char version[64];
};

struct LcdFileInfo {
  char path[780];
  char baseName[260];
  char displayModel[64];
  char modelPiece[64];
  ModelCode modelCode;
  char displayVersion[64];
};

extern CuFileInfo g_cuFileInfo;
extern LcdFileInfo g_lcdFileInfo;
