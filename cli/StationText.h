// Texts as ztflash lays them out: lines fitted to a terminal's width, and counts with their
// nouns. Standard library only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Characters of a UTF-8 text as a terminal counts columns (one per code point).
size_t TextColumns(const std::string& utf8);
// The text cut to at most `columns` characters, never in the middle of a UTF-8 sequence.
std::string CutToColumns(const std::string& utf8, size_t columns);
// The text broken into lines of at most `columns` characters, at blanks where it can.
std::vector<std::string> WrapToColumns(const std::string& utf8, size_t columns);
// The text padded with blanks to `columns` characters (longer texts stay as they are).
std::string PadToColumns(const std::string& utf8, size_t columns);

// "1 flash", "3 flashes": `count` with the noun in the number it needs.
std::string CountOf(long long count, const char* one, const char* many);
