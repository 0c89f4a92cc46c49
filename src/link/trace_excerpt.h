#pragma once
// The few characters of a block that a trace line shows. Portable.
#include <cstddef>

// Copies the first bytes of the block, stopping at its first zero byte, after count bytes or
// after maxChars, into out (which holds at least maxChars + 1 bytes) and closes it with a zero.
// Returns the number of characters copied.
std::size_t TraceExcerpt(const void* block, std::size_t count, std::size_t maxChars, char* out);
