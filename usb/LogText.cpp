#include "LogText.h"

#include <cstdio>
#include <cstring>

namespace {

// Room that a formatted line has beyond the format's own length, in characters.
constexpr size_t kLogFormatReserveChars = 2048;

// Characters of a UTF-8 text: bytes that do not continue a sequence.
size_t Utf8Chars(const char* text, size_t bytes) {
  size_t chars = 0;
  for (size_t i = 0; i < bytes; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars;
  }
  return chars;
}

}  // namespace

std::string FormatLogText(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (needed <= 0) return std::string();

  std::string text(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(needed));

  const size_t limit = Utf8Chars(format, std::strlen(format)) + kLogFormatReserveChars;
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == limit) {
      text.resize(i);
      break;
    }
    ++chars;
  }
  return text;
}

std::string FormatLogLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatLogText(format, args);
  va_end(args);
  return text;
}
