#pragma once
// The diagnostic output window: one printf-like call that appends to its log. The first call
// opens the window, which then lives on a thread of its own for the rest of the run; the
// link's exchange threads are its callers.

// Formats the text (a format that begins with "~#" clears the log first) and appends it.
// While output is paused the call holds its caller until it is resumed or the window is
// closed. Returns the number of characters formatted (before the line ends are converted;
// text beyond the 1024-byte buffer is cut), or -1 when there is no window.
int DiagPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same for the thread that runs the program's windows, which must go on answering while
// output is paused: the text is appended at once and the caller is never held. A pause holds
// the traced link threads only.
int DiagNote(const char* format, ...) __attribute__((format(printf, 1, 2)));
