#include "InstanceLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "platform/FileAccess.h"
#include "platform/UserPlaces.h"
#ifdef Q_OS_WIN
#include "platform/SessionMutex.h"
#endif

namespace {

// The fallback's parent: a fixed place, not TMPDIR, so that a loader started with another TMPDIR
// still finds the lock of the one that runs.
constexpr char kOwnDirParent[] = "/tmp";
constexpr char kOwnDirPrefix[] = "zemtrak-";

QString FromSystem(const std::string& text) {
  return QString::fromUtf8(text.c_str());
}

// Why the lock file cannot be made in a directory that passed its checks, in the system's words.
// QLockFile reports only "permission" or "unknown", so the creation is tried once more by hand.
QString CreationFailure(const QString& path) {
  const std::string reason = platform::FileCreationProblem(path.toUtf8().toStdString());
  if (reason.empty()) return QStringLiteral("причина неизвестна");  // it could be made just now
  return FromSystem(reason);
}

QString LockFileIn(const QString& dir) {
  return QDir(dir).filePath(QString::fromLatin1(kInstanceMutexName) + QStringLiteral(".lock"));
}

}  // namespace

QString RuntimeDirProblem(const QString& path) {
  if (!QDir::isAbsolutePath(path)) return QStringLiteral("not an absolute path");
  return FromSystem(platform::SessionFolderProblem(path.toUtf8().toStdString()));
}

QString OwnDirProblem(const QString& path) {
  return FromSystem(platform::OwnPrivateFolderProblem(path.toUtf8().toStdString()));
}

InstanceDirLookup InstanceDir() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) return {runtime, RuntimeDirProblem(runtime)};
  const QString own =
      QStringLiteral("%1/%2%3").arg(QLatin1String(kOwnDirParent), QLatin1String(kOwnDirPrefix),
                                    QString::fromStdString(platform::CurrentUserIdText()));
  return {own, OwnDirProblem(own)};
}

#ifdef Q_OS_WIN

namespace {

// The mutex that a program of `application` holds beside the lock while it holds the lock.
std::string HolderMarkName(const QString& application) {
  return (QString::fromLatin1(kInstanceMutexName) + u'.' + application).toStdString();
}

}  // namespace

QString InstanceLockPath() {
  return QStringLiteral("Local\\") + QString::fromLatin1(kInstanceMutexName);
}

InstanceLock::InstanceLock() : path_(InstanceLockPath()) {}

InstanceLock::~InstanceLock() = default;

void InstanceLock::Release() {
  holderMark_.reset();
  mutex_.reset();
}

InstanceLock::AcquireResult InstanceLock::Acquire() {
  mutex_ = std::make_unique<platform::SessionMutex>(kInstanceMutexName);
  std::string reason;
  switch (mutex_->Take(kInstanceLockWaitMs, reason)) {
    case platform::SessionMutex::Outcome::Taken:
      break;
    case platform::SessionMutex::Outcome::HeldByAnother:
      return AcquireResult::HeldByAnother;
    case platform::SessionMutex::Outcome::Failed:
      failureReason_ = QString::fromStdString(reason);
      return AcquireResult::Failed;
  }
  holderMark_ =
      std::make_unique<platform::SessionMutex>(HolderMarkName(QCoreApplication::applicationName()));
  std::string markReason;
  holderMark_->Take(0, markReason);  // only its name is read by others; a failure hides it
  return AcquireResult::Taken;
}

// A pipe of this user's: pipe names are seen by every session of the machine.
QString InstanceLock::SocketPath() const {
  return QString::fromLatin1(kInstanceMutexName) + u'-' +
         QString::fromStdString(platform::CurrentUserIdText());
}

QString InstanceLock::Holder() const {
  const QString station = QString::fromLatin1(kStationProgramName);
  return platform::SessionMutex::Exists(HolderMarkName(station)) ? station : QString();
}

// A named mutex keeps no word of the process that holds it.
qint64 InstanceLock::HolderPid() const {
  return 0;
}

#else

QString InstanceLockPath() {
  return LockFileIn(InstanceDir().Path);
}

InstanceLock::InstanceLock() : dir_(InstanceDir()), path_(LockFileIn(dir_.Path)) {}

InstanceLock::~InstanceLock() {
  Release();
}

void InstanceLock::Release() {
  if (lock_ != nullptr && lock_->isLocked()) lock_->unlock();
}

InstanceLock::AcquireResult InstanceLock::Acquire() {
  if (!dir_.Problem.isEmpty()) {
    failureReason_ = QDir::toNativeSeparators(dir_.Path) + QStringLiteral(": ") + dir_.Problem;
    return AcquireResult::Failed;
  }
  // Anything but a regular file at the lock's path would be taken for a lock that another loader
  // holds (a directory, a link to nothing), or would hold the start for good when read (a FIFO).
  if (const std::string kind = platform::NonRegularFileKind(path_.toUtf8().toStdString(), false);
      !kind.empty()) {
    failureReason_ = FromSystem(kind) + QStringLiteral(", not a regular file; remove it");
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

qint64 InstanceLock::HolderPid() const {
  QLockFile lock(path_);
  qint64 pid = 0;
  QString host;
  QString application;
  if (!lock.getLockInfo(&pid, &host, &application)) return 0;
  return pid;
}

#endif
