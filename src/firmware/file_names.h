#pragma once
// What a firmware file's name says: series and version of a control-unit file (.dfu);
// display model, series and display version of a display file (.tft). Names are
// Windows-1251 byte strings of any length; every piece is cut to its field.
#include "firmware/firmware_files.h"

// "R5M", "R7M" or "R8M" exactly give 1, 2 or 3; anything else 0.
ModelCode ModelCodeFromPiece(const char* piece);

// Fill everything but the path. The path is only read (its case is kept for display);
// nullptr counts as an empty path.
void ParseCuFileNameInto(const char* path, CuFileInfo& info);
void ParseLcdFileNameInto(const char* path, LcdFileInfo& info);
