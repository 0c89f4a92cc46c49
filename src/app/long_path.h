#pragma once
// The form in which a file's path reaches the Windows functions that open it. Those functions
// stop at MAX_PATH (260 UTF-16 units with the closing zero) unless the path is given in its
// long form, "\\?\C:\..." or "\\?\UNC\server\share\...", whose limit is about 32767 units.
// The file dialog's buffer takes 780 units, so a chosen file can lie beyond MAX_PATH.
// Portable: no Windows header.
#include <string>

// The long form of an absolute path of MAX_PATH units or more (a drive path or a UNC path),
// with its separators made backslashes and its "." and ".." parts resolved, since the long
// form is passed on without that treatment. Any other path stays as it is: one shorter than
// MAX_PATH, one already in a "\\?\" or "\\.\" form, and a relative one, which has no long
// form (the file dialog gives none).
std::wstring LongPathForm(const std::wstring& path);
