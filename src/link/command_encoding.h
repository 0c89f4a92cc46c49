#pragma once
// The bytes of the text commands (kinds 1 to 9). Portable.
#include <cstddef>

#include "link/link_command.h"

// Writes the command's text and a closing zero into out. Returns the number of bytes to
// send (without the zero), or 0 when the kind has no text (0, 10, anything outside 1..9)
// or the text does not fit; out then holds an empty text.
std::size_t EncodeCommandText(const LinkCommand& command, char* out, std::size_t outSize);
