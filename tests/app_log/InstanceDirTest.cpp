// Where the instance lock and the window's socket live: a directory that only this user may
// write, the same for every loader of the user whatever TMPDIR says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <functional>

#include "station/InstanceLock.h"

namespace {

mode_t ModeOf(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

void MakeDir(const QString& path, mode_t mode) {
  ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

}  // namespace

// The program's own directory, used where the session gives no runtime directory, is made 0700
// when missing and otherwise taken only as a real directory of this user with mode 0700.
TEST(InstanceDirTest, OwnDirectoryIsMadePrivateAndRefusedWhenItIsNotOurs) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  struct Case {
    const char* Name;
    std::function<void(const QString&)> Plant;  // what is at the path before
    QString Problem;                            // empty: taken
  };
  std::vector<Case> cases = {
      {"missing", [](const QString&) {}, QString()},
      {"ours, private", [](const QString& p) { MakeDir(p, 0700); }, QString()},
      {"ours, readable by others", [](const QString& p) { MakeDir(p, 0755); },
       QStringLiteral("mode 0755, not 0700")},
      {"ours, writable by all", [](const QString& p) { MakeDir(p, 0777); },
       QStringLiteral("mode 0777, not 0700")},
      {"a file",
       [](const QString& p) {
         QFile file(p);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
       },
       QString::fromLocal8Bit(std::strerror(ENOTDIR))},
      {"a link to a private directory of ours",
       [&](const QString& p) {
         const QString target = p + QStringLiteral("-target");
         MakeDir(target, 0700);
         ASSERT_TRUE(QFile::link(target, p));
       },
       QStringLiteral("a symbolic link, not a directory")},
  };
  if (::geteuid() == 0) {
    cases.push_back({"another user's",
                     [](const QString& p) {
                       MakeDir(p, 0700);
                       ASSERT_EQ(::chown(QFile::encodeName(p).constData(), 65534, 65534), 0);
                     },
                     QStringLiteral("belongs to user 65534, not to this user (0)")});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString path = root.filePath(QString::fromLatin1(c.Name).replace(u' ', u'-'));
    c.Plant(path);
    EXPECT_EQ(OwnDirProblem(path), c.Problem);
    if (c.Problem.isEmpty()) {
      EXPECT_EQ(ModeOf(path), 0700u);
    }
  }
  EXPECT_EQ(OwnDirProblem(root.filePath(QStringLiteral("no/such"))),
            QString::fromLocal8Bit(std::strerror(ENOENT)));
}

// Without a runtime directory every loader of the user meets in one place, whatever its TMPDIR.
TEST(InstanceDirTest, WithoutARuntimeDirectoryTheOwnDirectoryIgnoresTmpdir) {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray tmp = qgetenv("TMPDIR");
  qunsetenv("XDG_RUNTIME_DIR");
  QStringList paths;
  for (const char* tmpdir : {"/var/tmp", "/nonexistent"}) {
    qputenv("TMPDIR", tmpdir);
    paths << InstanceDir().Path;
  }
  if (runtime.isNull())
    qunsetenv("XDG_RUNTIME_DIR");
  else
    qputenv("XDG_RUNTIME_DIR", runtime);
  if (tmp.isNull())
    qunsetenv("TMPDIR");
  else
    qputenv("TMPDIR", tmp);
  const QString expected = QStringLiteral("/tmp/zemtrak-%1").arg(::geteuid());
  EXPECT_EQ(paths, QStringList({expected, expected}));
}

// Loaders of earlier builds took this lock with Qt's QLockFile (no stale time). While a station
// is upgraded one of each may run: each must see the other's hold, and the window's refusal
// still names the holder from the file.
TEST(InstanceDirTest, ALoaderThatLocksWithQtsLockFileAndThisOneExcludeEachOther) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  const QString path =
      QDir(runtime.path()).filePath(QString::fromLatin1(kInstanceMutexName) + ".lock");
  {
    InstanceLock ours;
    ASSERT_EQ(ours.Acquire(), InstanceLock::AcquireResult::Taken);
    EXPECT_EQ(ours.LockFilePath(), path);
    QLockFile earlier(path);
    earlier.setStaleLockTime(0);
    EXPECT_FALSE(earlier.tryLock(100)) << "an earlier loader took the lock this one holds";
    EXPECT_EQ(earlier.error(), QLockFile::LockFailedError);
  }
  {
    QLockFile earlier(path);
    earlier.setStaleLockTime(0);
    ASSERT_TRUE(earlier.tryLock(100));
    InstanceLock ours;
    EXPECT_EQ(ours.Acquire(), InstanceLock::AcquireResult::HeldByAnother);
    EXPECT_EQ(ours.Holder(), QCoreApplication::applicationName());
    EXPECT_EQ(ours.HolderPid(), QCoreApplication::applicationPid());
  }
  InstanceLock after;
  EXPECT_EQ(after.Acquire(), InstanceLock::AcquireResult::Taken) << "a lock let go stays held";
  after.Release();
  if (saved.isNull())
    qunsetenv("XDG_RUNTIME_DIR");
  else
    qputenv("XDG_RUNTIME_DIR", saved);
}
