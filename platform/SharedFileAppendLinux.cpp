#include "SharedFileAppend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "FileAccess.h"

namespace platform {
namespace {

// The umask decides: 0644 under the usual 022, group-writable under 002 (a shared file).
constexpr mode_t kNewFileMode = 0666;
// While another appender holds the lock, it is asked for again this often.
constexpr int kLockRetryPauseMs = 20;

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

std::string NotRegular(const std::string& kind) {
  return kind + ", not a regular file";
}

// Opens `path` for appending without blocking: a FIFO would hold the open until a reader came,
// and every write after it while the reader lags. Only a regular file is kept open; -1 with
// `reason` set otherwise.
int OpenRegularForAppend(const std::string& path, std::string& reason) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, kNewFileMode);
  if (fd < 0) {
    const int error = errno;
    const std::string kind = NonRegularFileKind(path, true);
    reason = kind.empty() ? std::strerror(error) : NotRegular(kind);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const std::string kind = NonRegularFileKind(path, true);
    reason = NotRegular(kind.empty() ? "something else" : kind);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes `bytes` at the end of the open file, or, when the disk takes them only in part,
// nothing: what did land is taken back. The reason, empty on success.
std::string AppendOrCutBack(int fd, const std::string& headerWhenEmpty, const std::string& bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::strerror(errno);
  if (WriteWhole(fd, info.st_size == 0 ? headerWhenEmpty + bytes : bytes)) return {};
  const int reason = errno;
  while (::ftruncate(fd, info.st_size) != 0 && errno == EINTR) {
  }
  return std::strerror(reason);
}

}  // namespace

std::string AppendWholeUnderLock(const std::string& path, const std::string& headerWhenEmpty,
                                 const std::string& bytes, const KeepWaiting& keepWaiting) {
  std::string reason;
  const int fd = OpenRegularForAppend(path, reason);
  if (fd < 0) return reason;
  // Under the lock the file's length is this process's to keep or restore: the header decision
  // and the cut-back of a short write need it. The lock is asked for without blocking, so that
  // the caller decides how long another appender may keep it.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      reason = std::strerror(errno);
      ::close(fd);
      return reason;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (keepWaiting && !keepWaiting(static_cast<int>(waited.count()))) {
      ::close(fd);
      return "another process holds its lock";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryPauseMs));
  }
  reason = AppendOrCutBack(fd, headerWhenEmpty, bytes);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return reason;
}

std::string AppendWhole(const std::string& path, const std::string& bytes) {
  std::string reason;
  const int fd = OpenRegularForAppend(path, reason);
  if (fd < 0) return reason;
  reason = AppendOrCutBack(fd, {}, bytes);
  ::close(fd);
  return reason;
}

}  // namespace platform
