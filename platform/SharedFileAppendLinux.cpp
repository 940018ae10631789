#include "SharedFileAppend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// The umask decides: 0644 under the usual 022, group-writable under 002 (a shared file).
constexpr mode_t kNewFileMode = 0666;

// Writes all of `bytes`; false with errno set when the file took fewer (a full disk).
bool WriteWhole(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string AppendWholeUnderLock(const std::string& path, const std::string& headerWhenEmpty,
                                 const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return std::strerror(errno);
  // Under the lock the file's length is this process's to keep or restore: the header decision
  // and the cut-back of a short write need it.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (ok) {
    ok = WriteWhole(fd, info.st_size == 0 ? headerWhenEmpty + bytes : bytes);
    if (!ok) {
      const int reason = errno;
      // What did land is taken back: the file ends with a whole append as before.
      while (::ftruncate(fd, info.st_size) != 0 && errno == EINTR) {
      }
      errno = reason;
    }
  }
  const std::string reason = ok ? std::string() : std::strerror(errno);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return reason;
}

}  // namespace platform
