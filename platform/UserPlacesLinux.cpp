#include "UserPlaces.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// The program's own folder is its user's alone.
constexpr mode_t kPrivateFolderMode = 0700;
// The account records of one user fit in this many bytes on any system seen; a larger record
// only leaves the home folder unknown.
constexpr size_t kAccountRecordBytes = 16 * 1024;

std::string SystemReason(int error) {
  return std::strerror(error);
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & 07777));
  return text;
}

// What is wrong with a folder that `info` describes, for this user; empty when nothing.
std::string OwnershipProblem(const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return SystemReason(ENOTDIR);
  if (info.st_uid != ::geteuid()) {
    return "belongs to user " + std::to_string(info.st_uid) + ", not to this user (" +
           std::to_string(::geteuid()) + ")";
  }
  return {};
}

}  // namespace

std::string AccountHomeDirectory() {
  std::vector<char> buffer(kAccountRecordBytes);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

std::string CurrentUserIdText() {
  return std::to_string(::geteuid());
}

std::string SessionFolderProblem(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return SystemReason(errno);
  if (std::string problem = OwnershipProblem(info); !problem.empty()) return problem;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "group or others may write to it (mode " + ModeText(info.st_mode) + ")";
  }
  return {};
}

std::string OwnPrivateFolderProblem(const std::string& path) {
  if (::mkdir(path.c_str(), kPrivateFolderMode) == 0) {
    // Made just now: the umask may have taken bits away, never added any.
    if (::chmod(path.c_str(), kPrivateFolderMode) != 0) return SystemReason(errno);
  } else if (errno != EEXIST) {
    return SystemReason(errno);
  }
  // lstat: a symbolic link planted at this name must not lead the user's files elsewhere.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return SystemReason(errno);
  if (S_ISLNK(info.st_mode)) return "a symbolic link, not a directory";
  if (std::string problem = OwnershipProblem(info); !problem.empty()) return problem;
  if ((info.st_mode & 07777) != kPrivateFolderMode) {
    return "mode " + ModeText(info.st_mode) + ", not " + ModeText(kPrivateFolderMode);
  }
  return {};
}

std::string FileCreationProblem(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(path.c_str());
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  if (fd >= 0) return {};
  return SystemReason(errno);
}

UserDataCustom SystemUserDataCustom() {
  return UserDataCustom::XdgBaseDirectories;
}

}  // namespace platform
