#include "FileLocations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/FileAccess.h"
#include "platform/UserPlaces.h"

namespace {

QString WithSlash(QString dir) {
  if (!dir.endsWith(u'/')) dir += u'/';
  return dir;
}

// The variable's value when it is an absolute path, else empty.
QString AbsoluteOrEmpty(const QString& value) {
  return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

// The base directory named by `variable`, else `fallback` under the home directory.
QString XdgBase(const EnvironmentReader& env, const char* variable, const QString& home,
                const char* fallback) {
  const QString set = AbsoluteOrEmpty(env(variable));
  if (!set.isEmpty()) return set;
  return WithSlash(home) + QLatin1String(fallback);
}

}  // namespace

QString FileLocations::SettingsFile() const {
  return SettingsDir + QStringLiteral("ZTDEZezazo.ini");
}

QString FileLocations::LogsDir() const {
  return LogParentDir + QStringLiteral("Logs/");
}

FileLocations FileLocations::Beside(const QString& dir) {
  FileLocations beside;
  beside.SettingsDir = WithSlash(dir);
  beside.LogParentDir = beside.SettingsDir;
  return beside;
}

bool IsInstalledLayout(const QString& exeDir) {
  return QFileInfo(WithSlash(exeDir) + QLatin1String(kInstalledMarker)).isFile();
}

FileLocations FileLocationsFor(const QString& exeDir, const EnvironmentReader& env,
                               const QString& accountHome) {
  if (!IsInstalledLayout(exeDir)) return FileLocations::Beside(exeDir);

  QString home = AbsoluteOrEmpty(env("HOME"));
  if (home.isEmpty()) home = AbsoluteOrEmpty(accountHome);
  // No home at all (a service account without one): the XDG rules give nothing to build on,
  // and the prefix is never written, so the files go to a folder of the temporary directory.
  if (home.isEmpty()) home = QDir::tempPath() + QStringLiteral("/zemtrak-home");

  FileLocations installed;
  installed.Installed = true;
  installed.SettingsDir =
      WithSlash(XdgBase(env, "XDG_CONFIG_HOME", home, ".config")) + kXdgFolder + u'/';
  installed.LogParentDir =
      WithSlash(XdgBase(env, "XDG_STATE_HOME", home, ".local/state")) + kXdgFolder + u'/';
  return installed;
}

FileLocations WindowsFileLocationsFor(const QString& exeDir, const QString& localAppData) {
  const bool installed = QFileInfo(WithSlash(exeDir) + QLatin1String(kWindowsUninstaller)).isFile();
  // Asked of the system by trying: Qt reads only the read-only attribute on Windows, not the
  // folder's access list.
  if (!installed &&
      platform::WriteAccessProblem(QDir::toNativeSeparators(exeDir).toStdString(), true).empty()) {
    return FileLocations::Beside(exeDir);
  }
  FileLocations user = FileLocations::Beside(WithSlash(localAppData) + QStringLiteral("Zemtrak"));
  user.Installed = true;
  return user;
}

FileLocations ProgramFileLocations() {
  const QString exeDir = QCoreApplication::applicationDirPath();
  switch (platform::SystemUserDataCustom()) {
    case platform::UserDataCustom::LocalAppData:
      // The user's local application data (%LOCALAPPDATA%), as the system knows it.
      return WindowsFileLocationsFor(
          exeDir, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    case platform::UserDataCustom::XdgBaseDirectories:
      break;
  }
  const auto env = [](const char* name) { return qEnvironmentVariable(name); };
  return FileLocationsFor(
      exeDir, env, QString::fromUtf8(QByteArray::fromStdString(platform::AccountHomeDirectory())));
}

bool MakeFolder(const QString& dir, FolderAccess access) {
  const QString clean = QDir::cleanPath(dir);
  if (QFileInfo(clean).isDir()) return true;
  // Each missing level in turn, so that every level made gets its mode.
  const qsizetype slash = clean.lastIndexOf(u'/');
  if (slash > 0 && !MakeFolder(clean.left(slash), access)) return false;
  if (platform::MakeOneFolder(clean.toUtf8().toStdString(), access == FolderAccess::Private)) {
    return true;
  }
  // Made by another process meanwhile.
  return QFileInfo(clean).isDir();
}
