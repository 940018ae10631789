#include "FileAccess.h"

#include <sys/stat.h>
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

std::string NonRegularFileKind(const std::string& path, bool followLinks) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};  // nothing there, or the open will say why
  if (S_ISLNK(info.st_mode)) {
    if (::stat(path.c_str(), &info) != 0) return "a symbolic link to nothing";
    if (!followLinks) return "a symbolic link";
  }
  if (S_ISREG(info.st_mode)) return {};
  if (S_ISDIR(info.st_mode)) return "a directory";
  if (S_ISFIFO(info.st_mode)) return "a FIFO";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  return "a device";
}

std::FILE* OpenFileToRead(const std::string& path) {
  return std::fopen(path.c_str(), "rb");
}

bool MakeOneFolder(const std::string& path, bool userOnly) {
  return ::mkdir(path.c_str(), userOnly ? S_IRWXU : 0777) == 0;
}

const char* SystemLineEnd() {
  return "\n";
}

}  // namespace platform
