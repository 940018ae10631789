#include "SessionLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "FileAccess.h"

namespace platform {

namespace {

// How often a start looks again while another process holds the lock.
constexpr std::chrono::milliseconds kRetryIntervalMs{5};

std::string InFolder(const std::string& folder, const std::string& file) {
  return folder.empty() || folder.back() == '/' ? folder + file : folder + '/' + file;
}

// The lines of the lock file: its holder's process id, program and host.
std::string HolderRecord(const std::string& program) {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return std::to_string(::getpid()) + '\n' + program + '\n' + host + '\n';
}

// The lock file's record of its holder, in place of any that a holder before left; a record that
// cannot be written reads as no holder, or a part of one.
void RecordHolder(int fd, const std::string& record) {
  if (::ftruncate(fd, 0) != 0) return;
  const ssize_t written = ::pwrite(fd, record.data(), record.size(), 0);
  static_cast<void>(written);
}

// True when `fd` is still the file at `path`: a holder that let go removed its file, and a lock
// on that file locks nothing any more.
bool IsFileAt(int fd, const std::string& path) {
  struct stat held {};
  struct stat there {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &there) == 0 &&
         held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

// The first `count` lines of the lock file; fewer when it holds fewer.
std::vector<std::string> RecordLines(const std::string& path, size_t count) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (lines.size() < count && std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

struct SessionLock::Held {
  int Fd = -1;
};

bool SessionLock::KeptInFolder() {
  return true;
}

SessionLock::SessionLock(const std::string& folder, const std::string& name)
    : folder_(folder), name_(name), where_(InFolder(folder, name + ".lock")) {}

SessionLock::~SessionLock() {
  Release();
}

SessionLock::Outcome SessionLock::Take(unsigned waitMs, const std::string& program,
                                       std::string& reason) {
  if (held_ != nullptr) return Outcome::Taken;
  // Anything but a regular file at the lock's path would be taken for a lock that another loader
  // holds (a directory, a link to nothing), or would hold the start for good when opened (a
  // FIFO).
  if (const std::string kind = NonRegularFileKind(where_, false); !kind.empty()) {
    reason = kind + ", not a regular file; remove it";
    return Outcome::Failed;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const int fd =
        ::open(where_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) {
      reason = std::strerror(errno);
      return Outcome::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (IsFileAt(fd, where_)) {
        // Who holds it is for others to read; the lock holds without it.
        RecordHolder(fd, HolderRecord(program));
        held_ = std::make_unique<Held>();
        held_->Fd = fd;
        return Outcome::Taken;
      }
      ::close(fd);  // its holder let go of it meanwhile: the lock is the file there now
      continue;
    }
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) {
      reason = std::strerror(error);
      return Outcome::Failed;
    }
    if (std::chrono::steady_clock::now() >= deadline) return Outcome::HeldByAnother;
    std::this_thread::sleep_for(kRetryIntervalMs);
  }
}

void SessionLock::Release() {
  if (held_ == nullptr) return;
  // Removed while still locked: a process that opened it meanwhile finds it gone once it has
  // the lock, and takes the file that is there then.
  ::unlink(where_.c_str());
  ::close(held_->Fd);
  held_.reset();
}

std::string SessionLock::SocketName() const {
  return InFolder(folder_, name_);
}

std::string SessionLock::Holder(const std::string& /*known*/) const {
  const std::vector<std::string> lines = RecordLines(where_, 2);
  return lines.size() == 2 ? lines[1] : std::string();
}

int64_t SessionLock::HolderPid() const {
  const std::vector<std::string> lines = RecordLines(where_, 1);
  if (lines.empty()) return 0;
  char* end = nullptr;
  const long long pid = std::strtoll(lines[0].c_str(), &end, 10);
  return end != lines[0].c_str() && *end == '\0' && pid > 0 ? pid : 0;
}

}  // namespace platform
