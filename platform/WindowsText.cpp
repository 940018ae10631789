/*
 * Converts text between UTF-8 and UTF-16 with the system's converter, and turns an error code into
 * the system's message in UTF-8. Each conversion first asks the system for the length, then
 * converts into a string of exactly that size; empty or unconvertible input gives an empty string.
 */
#include "WindowsText.h"

namespace platform {

std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // With no output buffer the call only measures: it returns the units needed, or 0 when the text
  // cannot be converted.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8FromWide(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::string SystemErrorText(DWORD error, const std::string& insert) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text =
      length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  // Trims the system's trailing line end, spaces and period: "Access is denied.\r\n" becomes
  // "Access is denied".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(error);
  // The inserts are left as they are (a message may name more than the caller knows); the one
  // the caller knows, the file, takes its place.
  std::string message = Utf8FromWide(text);
  const std::string placeholder = "%1";
  // The search resumes after the inserted text, so an insert that itself holds "%1" is not
  // replaced again.
  for (size_t at = message.find(placeholder); at != std::string::npos && !insert.empty();
       at = message.find(placeholder, at + insert.size())) {
    message.replace(at, placeholder.size(), insert);
  }
  return message;
}

}  // namespace platform
