#pragma once
// The diagnostic output window: one printf-like call that appends to its log. Only the
// link's exchange thread calls it.

// Formats and appends the text; the number of characters formatted, or -1 when there is
// no window.
int DiagPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
