#pragma once
// Parsing the chosen file names and judging the files against the identified instrument.
// The checks show their own boxes, write the panel's file fields and set the file states.

void ParseCuFileName(const char* path);
void ParseLcdFileName(const char* path);

// Return and set CuFileState / LcdFileState: 1 ready, 0 not needed, -1 none or refused.
int CheckCuFile();
int CheckLcdFile();
