#pragma once
// Path and rectangle helpers used by every loader. Paths are device paths
// (see platform/os/device_root.h); "\" and "/" both separate components.
#include <string>
#include <string_view>

#include "KeloTypes.h"

// The program directory as a device path, ending with "\".
std::u16string TqGetExeDir();

// Resolves input against base (a directory ending with "\" or "/"):
//  - empty input gives base; "." gives base; a lone "\" or "/" stays as it is;
//  - input starting with "\" or with ":" as second character is absolute and
//    returned unchanged;
//  - otherwise the components are appended to base, "." skipped, ".." removing
//    the last directory (never above a bare "\").
std::u16string TqGetRealPath(std::u16string_view input, std::u16string_view base);
// Same, against TqGetExeDir().
std::u16string TqGetRealPath(std::u16string_view input);

// Cuts path after its last "\" or "/" (keeping the separator). False, and path
// unchanged, when it has none.
bool TqGetDirPathFromFilePath(std::u16string& path);

// Creates a directory and every missing parent. True when it exists afterwards.
bool TqMakeDir(std::u16string_view devicePath);

// Parses "x y width height" (separated by blanks, tabs, line ends, "," or "-";
// a "-" before a number is also its sign). False, rect unchanged, when fewer
// than four numbers are found.
bool ConvertRectStrToRect(std::u16string_view text, KeloRect& rect);
