#include "FileAccess.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::string WriteAccessProblem(const std::string& path, bool folder) {
  // A folder is written by making files in it, which needs the right to search it too.
  if (::access(path.c_str(), folder ? W_OK | X_OK : W_OK) == 0) return {};
  return std::strerror(errno);
}

}  // namespace platform
