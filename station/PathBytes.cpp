/*
 * Turns stored path bytes into filesystem paths: read as UTF-8 through u8string on Windows, passed
 * on unchanged elsewhere.
 */
#include "PathBytes.h"

std::filesystem::path PathFromBytes(const std::string& bytes) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
#else
  return std::filesystem::path(bytes);
#endif
}

bool IsPathSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}
