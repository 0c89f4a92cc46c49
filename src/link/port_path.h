#pragma once
// The device path of a registered serial port. Portable.
#include <cstddef>

// Builds "\\.\" followed by the port name held in the registry value's data: its bytes up to
// the first zero or up to dataSize, whichever comes first, so data without a closing zero is
// never read past its end. out must hold at least dataSize + 5 bytes; returns false (out
// empty) when it does not.
bool BuildPortPath(const unsigned char* data, std::size_t dataSize, char* out, std::size_t outSize);
