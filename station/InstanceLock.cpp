#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace {

// The fallback's parent: a fixed place, not TMPDIR, so that a loader started with another TMPDIR
// still finds the lock of the one that runs.
constexpr char kOwnDirParent[] = "/tmp";
constexpr char kOwnDirPrefix[] = "zemtrak-";
constexpr mode_t kOwnDirMode = 0700;

QString SystemReason(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

QString ModeText(mode_t mode) {
  return QStringLiteral("0%1").arg(mode & 07777, 3, 8, QLatin1Char('0'));
}

// What is wrong with a directory that `info` describes, for this user; empty when nothing.
QString OwnershipProblem(const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return SystemReason(ENOTDIR);
  if (info.st_uid != ::geteuid()) {
    return QStringLiteral("belongs to user %1, not to this user (%2)")
        .arg(info.st_uid)
        .arg(::geteuid());
  }
  return QString();
}

// Why the lock file cannot be made in a directory that passed its checks, in the system's words.
// QLockFile reports only "permission" or "unknown", so the creation is tried once more by hand; a
// file made by that try is removed.
QString CreationFailure(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(name.constData());
  } else if (errno == EEXIST) {
    fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  if (fd >= 0) return QStringLiteral("причина неизвестна");  // it could be made just now
  return SystemReason(errno);
}

QString LockFileIn(const QString& dir) {
  return QDir(dir).filePath(QString::fromLatin1(kInstanceMutexName) + QStringLiteral(".lock"));
}

}  // namespace

QString RuntimeDirProblem(const QString& path) {
  if (!QDir::isAbsolutePath(path)) return QStringLiteral("not an absolute path");
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return SystemReason(errno);
  if (QString problem = OwnershipProblem(info); !problem.isEmpty()) return problem;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return QStringLiteral("group or others may write to it (mode %1)").arg(ModeText(info.st_mode));
  }
  return QString();
}

QString OwnDirProblem(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  if (::mkdir(name.constData(), kOwnDirMode) == 0) {
    // Made just now: the umask may have taken bits away, never added any.
    if (::chmod(name.constData(), kOwnDirMode) != 0) return SystemReason(errno);
  } else if (errno != EEXIST) {
    return SystemReason(errno);
  }
  // lstat: a symbolic link planted at this name must not lead the lock elsewhere.
  struct stat info {};
  if (::lstat(name.constData(), &info) != 0) return SystemReason(errno);
  if (S_ISLNK(info.st_mode)) return QStringLiteral("a symbolic link, not a directory");
  if (QString problem = OwnershipProblem(info); !problem.isEmpty()) return problem;
  if ((info.st_mode & 07777) != kOwnDirMode) {
    return QStringLiteral("mode %1, not %2").arg(ModeText(info.st_mode), ModeText(kOwnDirMode));
  }
  return QString();
}

InstanceDirLookup InstanceDir() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) return {runtime, RuntimeDirProblem(runtime)};
  const QString own = QStringLiteral("%1/%2%3")
                          .arg(QLatin1String(kOwnDirParent), QLatin1String(kOwnDirPrefix))
                          .arg(::geteuid());
  return {own, OwnDirProblem(own)};
}

QString InstanceLockPath() {
  return LockFileIn(InstanceDir().Path);
}

InstanceLock::InstanceLock() : dir_(InstanceDir()), path_(LockFileIn(dir_.Path)) {}

InstanceLock::~InstanceLock() {
  if (lock_ != nullptr && lock_->isLocked()) lock_->unlock();
}

InstanceLock::AcquireResult InstanceLock::Acquire() {
  if (!dir_.Problem.isEmpty()) {
    failureReason_ = QDir::toNativeSeparators(dir_.Path) + QStringLiteral(": ") + dir_.Problem;
    return AcquireResult::Failed;
  }
  lock_ = std::make_unique<QLockFile>(path_);
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(kInstanceLockWaitMs)) return AcquireResult::Taken;
  if (lock_->error() == QLockFile::LockFailedError) return AcquireResult::HeldByAnother;
  failureReason_ = CreationFailure(path_);
  return AcquireResult::Failed;
}

QString InstanceLock::SocketPath() const {
  return QDir(dir_.Path).filePath(QString::fromLatin1(kInstanceMutexName));
}

QString InstanceLock::Holder() const {
  QLockFile lock(path_);
  qint64 pid = 0;
  QString host;
  QString application;
  if (!lock.getLockInfo(&pid, &host, &application)) return QString();
  return application;
}
