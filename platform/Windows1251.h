// Windows-1251, the trackers' and the log file's code page, converted by the system: Windows'
// own converter, and on Linux the C library's (iconv). Qt on Windows is built without ICU and
// knows no code page by name, so the program converts through this facility on both systems.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Every byte becomes one UTF-16 unit; the code page's one unassigned byte (0x98) as U+0098.
std::u16string Utf16FromWindows1251(std::string_view bytes);
// Every character becomes one byte; a character the code page lacks becomes '?' (a pair of
// surrogates, one character, one '?').
std::string Windows1251FromUtf16(std::u16string_view text);

}  // namespace platform
