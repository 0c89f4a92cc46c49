#pragma once
// The window title: the program's name taken from argument 0 and its file version.
#include <cstddef>
#include <cstdint>

// The name is the part of the path after its last backslash, ending before its last dot
// when it has one ("C:\x\loader.beta.exe" gives "loader.beta"). Cut to fit `size`.
void ProgramNameFromPath(const char* path, char* name, std::size_t size);

// Appends " major.minor" (" %d.%02d") taken from the most significant file-version double
// word; the title is cut to fit `size`.
void AppendVersion(char* title, std::size_t size, std::uint32_t fileVersionMS);
