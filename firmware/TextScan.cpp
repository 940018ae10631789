/*
 * Matches "%d" patterns without the locale. ScanDecimals walks the format and the text side by
 * side and hands each number to ScanOne. ScanOne reads a sign and digits and folds a number of any
 * size into 32 bits.
 */
#include "TextScan.h"

#include <limits>

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

const char* SkipSpace(const char* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

// One "%d" conversion at `p`; nullptr when no number starts there.
const char* ScanOne(const char* p, int32_t& value) {
  p = SkipSpace(p);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!IsDigit(*p)) return nullptr;

  // Magnitude saturates at 2^63 so both 64-bit limits can be reached.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  for (; IsDigit(*p); ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // The test keeps magnitude from exceeding 2^63, because any further digit pins it there.
    magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
  }
  int64_t wide;
  if (negative) {
    wide = magnitude == kLimit ? std::numeric_limits<int64_t>::min()
                               : -static_cast<int64_t>(magnitude);
  } else {
    wide =
        magnitude >= kLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
  }
  // Example: "4294967296" gives 0 and "-1" gives -1. A 20-digit number saturates to INT64_MAX,
  // whose low 32 bits give -1.
  value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
  return p;
}

}  // namespace

int ScanDecimals(const char* text, const char* format, int32_t* values, int maxValues) {
  if (text == nullptr || format == nullptr) return 0;
  int stored = 0;
  const char* p = text;
  for (const char* f = format; *f != '\0'; ++f) {
    if (f[0] == '%' && f[1] == 'd') {
      if (stored >= maxValues) break;
      const char* next = ScanOne(p, values[stored]);
      if (next == nullptr) break;
      ++stored;
      p = next;
      // This skips the 'd', since the loop's own ++f passes only the '%'.
      ++f;
    } else if (IsSpace(*f)) {
      p = SkipSpace(p);
    } else {
      // A literal also fails at the end of the text, because '\0' matches no format character.
      if (*p != *f) break;
      ++p;
    }
  }
  return stored;
}
