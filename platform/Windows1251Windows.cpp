#include "Windows1251.h"

#include <windows.h>

namespace platform {
namespace {

constexpr UINT kCodePage = 1251;
constexpr char kMissing = '?';

// `units` UTF-16 units as bytes of the code page into `out` (room for `units` bytes); false when a
// character had no byte of its own.
bool Convert(const char16_t* units, int count, char* out) {
  BOOL replaced = FALSE;
  const int length =
      WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, reinterpret_cast<const wchar_t*>(units),
                          count, out, count, nullptr, &replaced);
  return length == count && !replaced;
}

}  // namespace

std::u16string Utf16FromWindows1251(std::string_view bytes) {
  std::u16string text;
  if (bytes.empty()) return text;
  const int size = static_cast<int>(bytes.size());
  // A single-byte code page: one unit per byte, never more.
  text.resize(bytes.size());
  const int length = MultiByteToWideChar(kCodePage, 0, bytes.data(), size,
                                         reinterpret_cast<wchar_t*>(text.data()), size);
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return text;
}

std::string Windows1251FromUtf16(std::u16string_view text) {
  std::string bytes(text.size(), kMissing);
  if (text.empty() || Convert(text.data(), static_cast<int>(text.size()), bytes.data())) {
    return bytes;
  }
  bytes.clear();
  // Again one character at a time: the system's own replacement differs between versions (a pair of
  // surrogates may become one or two bytes), and a best-fit mapping would turn a character the
  // code page lacks into a look-alike letter.
  for (size_t i = 0; i < text.size();) {
    const bool pair = i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF &&
                      text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    const int units = pair ? 2 : 1;
    char byte[2] = {kMissing, kMissing};
    bytes += !pair && Convert(text.data() + i, 1, byte) ? byte[0] : kMissing;
    i += static_cast<size_t>(units);
  }
  return bytes;
}

}  // namespace platform
