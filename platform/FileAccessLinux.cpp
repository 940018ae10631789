#include "FileAccess.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::filesystem::path PathFromBytes(const std::string& bytes) {
  return std::filesystem::path(bytes);
}

bool IsPathSeparator(char c) {
  return c == '/';
}

std::string WriteAccessProblem(const std::string& path, bool folder) {
  // A folder is written by making files in it, which needs the right to search it too.
  if (::access(path.c_str(), folder ? W_OK | X_OK : W_OK) == 0) return {};
  return std::strerror(errno);
}

std::FILE* OpenFileToRead(const std::string& path) {
  return std::fopen(path.c_str(), "rb");
}

}  // namespace platform
