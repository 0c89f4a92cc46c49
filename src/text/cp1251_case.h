#pragma once
// Upper- and lower-casing of Windows-1251 bytes by a table of our own, so the answer never
// depends on the machine's locale. Bytes that are not letters stay as they are.

char Cp1251ToUpper(char c);
char Cp1251ToLower(char c);
