#include "Windows1251.h"

#include <iconv.h>

#include <array>

namespace platform {
namespace {

constexpr char kCodePage[] = "WINDOWS-1251";
// UTF-16 of a known byte order, and so without a byte-order mark.
constexpr char kUtf16[] = "UTF-16LE";
constexpr char kMissing = '?';
constexpr int kFirstNonAscii = 0x80;

// The code page both ways, read once from the C library's converter: a single-byte code page
// is a table of 128 characters above ASCII. A byte the converter has no character for (0x98)
// stands for the Unicode character of its own number, as Windows has it.
struct CodePageTable {
  std::array<char16_t, 256> ToUnit{};
  // By UTF-16 unit: its byte, or 0 when the code page lacks it (U+0000 is byte 0).
  std::array<unsigned char, 0x10000> ToByte{};

  CodePageTable() {
    for (int b = 0; b < 256; ++b) ToUnit[static_cast<size_t>(b)] = static_cast<char16_t>(b);
    const iconv_t converter = iconv_open(kUtf16, kCodePage);
    if (converter != reinterpret_cast<iconv_t>(-1)) {
      for (int b = kFirstNonAscii; b < 256; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[4] = {};
        char* inAt = &in;
        char* outAt = reinterpret_cast<char*>(out);
        size_t inLeft = 1;
        size_t outLeft = sizeof out;
        if (iconv(converter, &inAt, &inLeft, &outAt, &outLeft) != static_cast<size_t>(-1) &&
            sizeof out - outLeft == 2) {
          ToUnit[static_cast<size_t>(b)] = static_cast<char16_t>(out[0] | (out[1] << 8));
        }
        iconv(converter, nullptr, nullptr, nullptr, nullptr);  // a fresh state for each byte
      }
      iconv_close(converter);
    }
    for (int b = 1; b < 256; ++b)
      ToByte[ToUnit[static_cast<size_t>(b)]] = static_cast<unsigned char>(b);
  }
};

const CodePageTable& Table() {
  static const CodePageTable table;
  return table;
}

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::u16string Utf16FromWindows1251(std::string_view bytes) {
  const CodePageTable& table = Table();
  std::u16string text(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    text[i] = table.ToUnit[static_cast<unsigned char>(bytes[i])];
  }
  return text;
}

std::string Windows1251FromUtf16(std::u16string_view text) {
  const CodePageTable& table = Table();
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      bytes += kMissing;  // beyond 16 bits: no code page of one byte has it
      ++i;
      continue;
    }
    const unsigned char byte = table.ToByte[unit];
    bytes += unit == 0 || byte != 0 ? static_cast<char>(byte) : kMissing;
  }
  return bytes;
}

}  // namespace platform
