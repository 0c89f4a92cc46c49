#include "firmware/firmware_files.h"

CuFileInfo g_cuFileInfo{};
LcdFileInfo g_lcdFileInfo{};
