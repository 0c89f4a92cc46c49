#pragma once
// What the diagnostic output window does to a text before it shows it: the clear marker, the
// formatting into the one fixed buffer, the line ends the edit control needs, and the window
// title. Portable.
#include <cstdarg>
#include <cstddef>

// The formatted text of one call, after the line-end conversion, with its zero byte.
constexpr std::size_t DIAG_TEXT_SIZE = 1024;
// The window title: "Out of " and the program's file name.
constexpr std::size_t DIAG_TITLE_SIZE = 256;
constexpr const char DIAG_TITLE_HEAD[] = "Out of ";
constexpr std::size_t DIAG_TITLE_HEAD_CHARS = sizeof DIAG_TITLE_HEAD - 1;

// A format that begins with "~#" clears the log first; returns the format after the marker
// and tells whether it was there.
const char* SkipClearMarker(const char* format, bool* clear);

// Turns every line feed of the length characters of text (length < capacity, the buffer's
// size) into a carriage return and a line feed, in place, working from the end towards the
// start. When the result and its zero byte would not fit, characters are dropped from the end
// of the text first (a line feed is never left without its carriage return). Returns the
// converted length and sets kept to the number of original characters that remain.
std::size_t ConvertLineEnds(char* text, std::size_t length, std::size_t capacity, std::size_t* kept);

struct DiagText {
  int produced;            // characters the formatting kept, before the conversion; -1 on a format error
  std::size_t converted;   // length of the text now in the buffer
};

// Formats into buffer (size bytes, at least 1) with the standard printf rules, cuts what does
// not fit, and converts the line ends in place.
DiagText FormatDiagText(char* buffer, std::size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// "Out of " followed by the part of the program's path after its last backslash, cut to the
// title's size.
void BuildDiagTitle(const char* modulePath, char* title, std::size_t size);
