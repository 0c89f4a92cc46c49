#pragma once
// Upper- and lower-casing of Windows-1251 bytes by our own table, the same on every
// machine whatever its locale. Bytes that are not letters stay as they are. Portable.

char Cp1251Upper(char c);
char Cp1251Lower(char c);
