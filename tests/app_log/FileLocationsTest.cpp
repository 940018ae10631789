// The settings file and the logs stay beside a copy that was unpacked or built anywhere, and
// move to the user's XDG directories only for a copy in an installed layout.
#include "station/FileLocations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <map>
#include <string>

namespace {

using Env = std::map<std::string, QString>;

// Builds an EnvironmentReader from a fixed map, so the tests never read the process's real
// environment. A name missing from the map reads as a null QString, like an unset variable.
EnvironmentReader Reader(const Env& env) {
  // The map is captured by value, so the returned reader stays valid after the caller's Env is
  // gone.
  return [env](const char* name) {
    const auto found = env.find(name);
    return found == env.end() ? QString() : found->second;
  };
}

// Each test gets a fresh QTemporaryDir as root, which is removed with its contents when the
// fixture is destroyed.
class FileLocationsTest : public ::testing::Test {
 protected:
  // Every path is built under root, so no test can run without it.
  void SetUp() override { ASSERT_TRUE(root.isValid()); }

  // <root>/usr/bin, with the marker of an installation when `installed`.
  QString MakeBin(bool installed) {
    const QString bin = root.filePath(QStringLiteral("usr/bin"));
    EXPECT_TRUE(QDir().mkpath(bin));
    if (installed) {
      const QString marker = bin + u'/' + QLatin1String(kInstalledMarker);
      // The marker's name may contain directories, so its parent is made before the file.
      EXPECT_TRUE(QDir().mkpath(QFileInfo(marker).path()));
      QFile file(marker);
      // Opening for writing creates an empty file, because only its presence is tested. The QFile
      // closes it when the block ends.
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }
    return bin;
  }

  QTemporaryDir root;
};

TEST_F(FileLocationsTest, ACopyOutsideAnInstallationKeepsItsFilesBesideIt) {
  const QString bin = MakeBin(false);
  const Env env{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/x/config"}};
  // The bin path is tried with and without a trailing slash. Both must give the same names, with
  // exactly one slash before the file.
  for (const QString& dir : {bin, bin + u'/'}) {
    // The environment names an XDG config directory, but a copy outside an installation ignores
    // it.
    const FileLocations dirs = FileLocationsFor(dir, Reader(env), QStringLiteral("/home/u"));
    EXPECT_FALSE(dirs.Installed);
    EXPECT_EQ(dirs.SettingsFile(), bin + QStringLiteral("/ZTDEZezazo.ini"));
    EXPECT_EQ(dirs.LogsDir(), bin + QStringLiteral("/Logs/"));
  }
}

TEST_F(FileLocationsTest, AnInstalledCopyUsesTheUsersXdgDirectories) {
  const QString bin = MakeBin(true);
  struct Case {
    const char* what;
    Env env;
    QString accountHome;
    QString settingsDir;
    QString logParentDir;
  };
  // Each row gives an environment and the account's home. The two expected directories always end
  // in a slash, whether or not the variable did.
  const Case cases[] = {
      {"XDG variables set",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/x/cfg/"}, {"XDG_STATE_HOME", "/x/state"}},
       "/home/acct",
       "/x/cfg/zemtrak/",
       "/x/state/zemtrak/"},
      {"XDG variables unset: under HOME",
       {{"HOME", "/home/u"}},
       "/home/acct",
       "/home/u/.config/zemtrak/",
       "/home/u/.local/state/zemtrak/"},
      {"relative or empty XDG variables are ignored",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_STATE_HOME", ""}},
       "/home/acct",
       "/home/u/.config/zemtrak/",
       "/home/u/.local/state/zemtrak/"},
      {"HOME unset: the account's home",
       {},
       "/root",
       "/root/.config/zemtrak/",
       "/root/.local/state/zemtrak/"},
      {"HOME relative: the account's home",
       {{"HOME", "home"}},
       "/root",
       "/root/.config/zemtrak/",
       "/root/.local/state/zemtrak/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // accountHome is used only when HOME is unset or relative. The first three rows show that a
    // usable HOME wins over it.
    const FileLocations dirs = FileLocationsFor(bin, Reader(c.env), c.accountHome);
    EXPECT_TRUE(dirs.Installed);
    EXPECT_EQ(dirs.SettingsDir, c.settingsDir);
    EXPECT_EQ(dirs.LogParentDir, c.logParentDir);
    // With any environment, an installed copy writes nothing inside its own tree.
    EXPECT_FALSE(dirs.SettingsDir.startsWith(root.path()));
    EXPECT_FALSE(dirs.LogParentDir.startsWith(root.path()));
  }
}

TEST_F(FileLocationsTest, TheMarkerMustBeAFileBesideTheBinDirectory) {
  const QString bin = MakeBin(false);
  // A directory in the marker's place, or a marker that belongs to another directory, does
  // not make an installation.
  ASSERT_TRUE(QDir().mkpath(bin + u'/' + QLatin1String(kInstalledMarker)));
  EXPECT_FALSE(IsInstalledLayout(bin));
  // The marker-named directory sits in bin, not in sub. A marker in a parent does not make sub an
  // installation.
  const QString other = root.filePath(QStringLiteral("usr/bin/sub"));
  ASSERT_TRUE(QDir().mkpath(other));
  EXPECT_FALSE(IsInstalledLayout(other));
}

TEST_F(FileLocationsTest, MakeFolderMakesMissingLevelsWithTheAccessAsked) {
  const QString parent = root.filePath(QStringLiteral("state"));
  ASSERT_TRUE(QDir().mkpath(parent));
  // The parent is set to 0755 so the check below can show that MakeFolder leaves existing levels
  // alone.
  ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), 0755), 0);

  const QString dir = parent + QStringLiteral("/a/zemtrak/");
  // Two levels are missing, a and zemtrak. The trailing slash must not add an empty level.
  EXPECT_TRUE(MakeFolder(dir, FolderAccess::Private));
  // A second call on a folder that already exists still reports success.
  EXPECT_TRUE(MakeFolder(dir, FolderAccess::Private));  // already there
  for (const QString& made :
       {parent + QStringLiteral("/a"), parent + QStringLiteral("/a/zemtrak")}) {
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made.toStdString();
  }
  struct stat kept {};
  ASSERT_EQ(::stat(QFile::encodeName(parent).constData(), &kept), 0);
  EXPECT_EQ(kept.st_mode & 0777, 0755u);

  // A file where a directory belongs.
  QFile blocker(parent + QStringLiteral("/file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // A regular file stands in the path, so the call must fail rather than report success.
  EXPECT_FALSE(MakeFolder(parent + QStringLiteral("/file/zemtrak"), FolderAccess::Private));

  // As the umask has it: the test's own umask, set here.
  const mode_t before = ::umask(022);
  // With umask 022, Usual gives 0777 & ~022 = 0755 to each new level, where Private gave 0700.
  EXPECT_TRUE(MakeFolder(parent + QStringLiteral("/usual/Logs"), FolderAccess::Usual));
  ::umask(before);
  for (const QString& made :
       {parent + QStringLiteral("/usual"), parent + QStringLiteral("/usual/Logs")}) {
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u) << made.toStdString();
  }
}

}  // namespace
