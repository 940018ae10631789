// Reading decimal numbers out of 8-bit texts the way the C library's scanf "%d" does, without
// depending on the locale.
#pragma once

#include <cstdint>

// Matches `text` against `format`, which may hold "%d" conversions, white space (matching any
// run of white space in the text, also none) and other characters (matching themselves).
// Each "%d" skips white space, takes an optional sign and at least one decimal digit. A number
// too large for 64 bits saturates at the 64-bit limit and is then cut to its low 32 bits, which
// is what glibc's sscanf stores for "%d". Returns the count of numbers stored in `values` (at
// most `maxValues`): scanning stops at the first mismatch or at the end of the text.
int ScanDecimals(const char* text, const char* format, int32_t* values, int maxValues);
