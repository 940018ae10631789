/*
 * Picks the lock's folder once, at construction, and hands its path and the fixed mutex name to
 * platform::SessionLock. Acquire reports a problem found with the folder before any lock is tried,
 * then maps SessionLock's outcomes onto AcquireResult and keeps a reason text for a failure. The
 * other methods pass SessionLock's answers on as QString.
 */
#include "InstanceLock.h"

#include <QCoreApplication>
#include <QDir>

#include "platform/UserPlaces.h"

namespace {

// The fallback's parent: a fixed place, not TMPDIR, so that a loader started with another TMPDIR
// still finds the lock of the one that runs.
constexpr char kOwnDirParent[] = "/tmp";
constexpr char kOwnDirPrefix[] = "zemtrak-";

QString FromSystem(const std::string& text) {
  return QString::fromUtf8(text.c_str());
}

// The folder of the lock where the system keeps it in one; nothing is looked at or made where it
// does not.
InstanceDirLookup LockFolder() {
  // Where no folder is kept, Path and Problem are both empty, so Acquire goes straight to the
  // system lock.
  return platform::SessionLock::KeptInFolder() ? InstanceDir() : InstanceDirLookup();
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
  // A set XDG_RUNTIME_DIR is used even when it has a problem; Acquire then fails with that problem
  // instead of falling back to /tmp.
  if (!runtime.isEmpty()) return {runtime, RuntimeDirProblem(runtime)};
  const QString own =
      QStringLiteral("%1/%2%3").arg(QLatin1String(kOwnDirParent), QLatin1String(kOwnDirPrefix),
                                    QString::fromStdString(platform::CurrentUserIdText()));
  return {own, OwnDirProblem(own)};
}

InstanceLock::InstanceLock()
    : dir_(LockFolder()), lock_(dir_.Path.toUtf8().toStdString(), kInstanceMutexName) {}

InstanceLock::~InstanceLock() = default;

void InstanceLock::Release() {
  lock_.Release();
}

InstanceLock::AcquireResult InstanceLock::Acquire() {
  if (!dir_.Problem.isEmpty()) {
    // For a runtime value of "run/user", this gives "run/user: not an absolute path".
    failureReason_ = QDir::toNativeSeparators(dir_.Path) + QStringLiteral(": ") + dir_.Problem;
    return AcquireResult::Failed;
  }
  std::string reason;
  switch (
      lock_.Take(kInstanceLockWaitMs, QCoreApplication::applicationName().toStdString(), reason)) {
    case platform::SessionLock::Outcome::Taken:
      return AcquireResult::Taken;
    case platform::SessionLock::Outcome::HeldByAnother:
      return AcquireResult::HeldByAnother;
    case platform::SessionLock::Outcome::Failed:
      break;
  }
  // An empty system reason gets a fixed text, so FailureReason is never empty after Failed is
  // returned here.
  failureReason_ = reason.empty() ? QStringLiteral("причина неизвестна") : FromSystem(reason);
  return AcquireResult::Failed;
}

QString InstanceLock::LockFilePath() const {
  return FromSystem(lock_.Where());
}

QString InstanceLock::SocketPath() const {
  return FromSystem(lock_.SocketName());
}

QString InstanceLock::Holder() const {
  return FromSystem(lock_.Holder(kStationProgramName));
}

qint64 InstanceLock::HolderPid() const {
  return lock_.HolderPid();
}
