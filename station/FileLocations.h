// Where the program keeps its settings file and its daily logs.
//
// A copy run from its build tree, or from any folder a user unpacked it into, keeps both beside
// its executable, as it always has: the folder is the program's own. An installed copy (the
// executable in <prefix>/bin with the marker file <prefix>/share/zemtrak-loader/installed that
// the installation puts there) never writes under its prefix, not even when it runs as root:
//   settings  ${XDG_CONFIG_HOME:-~/.config}/zemtrak/ZTDEZezazo.ini
//   logs      ${XDG_STATE_HOME:-~/.local/state}/zemtrak/Logs/
// "Installed" is read from the layout around the executable, not from an absolute path, so a
// package unpacked into any root behaves as it does in /usr.
//
// On Windows a copy keeps both beside its executable, as the program always has, when it is not
// installed and the user may write there; an installed copy (the installer's uninstaller beside
// the executable, under Program Files) and one in a folder the user may not write keep them in
// %LOCALAPPDATA%\Zemtrak\.
//
// Qt Core only: the window and ztflash use the same rules.
#pragma once

#include <QString>
#include <functional>

struct FileLocations {
  bool Installed = false;
  // Directory of the settings file, ending in '/'.
  QString SettingsDir;
  // Directory in which the daily log files' folder "Logs/" lies, ending in '/'.
  QString LogParentDir;

  // The settings file: SettingsDir + "ZTDEZezazo.ini".
  QString SettingsFile() const;
  // The daily log files' folder: LogParentDir + "Logs/".
  QString LogsDir() const;

  // Both beside `dir` (a directory, with or without a trailing '/').
  static FileLocations Beside(const QString& dir);
};

// The marker's path relative to the executable's directory.
inline constexpr char kInstalledMarker[] = "../share/zemtrak-loader/installed";
// The folder under the XDG directories.
inline constexpr char kXdgFolder[] = "zemtrak";

// True when `exeDir` is the bin/ directory of an installation (the marker is there).
bool IsInstalledLayout(const QString& exeDir);

// Reads an environment variable; an unset variable reads as empty.
using EnvironmentReader = std::function<QString(const char* name)>;

// The locations for an executable in `exeDir`. `env` gives XDG_CONFIG_HOME, XDG_STATE_HOME and
// HOME; `accountHome` is the home directory of the account, used when HOME is unset or not an
// absolute path. An XDG variable that is empty or not an absolute path is ignored, as the XDG
// base directory rules ask.
FileLocations FileLocationsFor(const QString& exeDir, const EnvironmentReader& env,
                               const QString& accountHome);

// The installer's uninstaller, which lies beside the programs of an installed copy on Windows
// and beside no other copy.
inline constexpr char kWindowsUninstaller[] = "uninstall.exe";

// The locations on Windows for an executable in `exeDir`: beside it, or in `localAppData` +
// "/Zemtrak" (see above).
FileLocations WindowsFileLocationsFor(const QString& exeDir, const QString& localAppData);

// The locations of this process: its executable's directory, its environment and its account.
FileLocations ProgramFileLocations();

// Who may enter a folder the program makes: the user alone (0700 on Linux; what the program makes
// under the user's XDG directories, as the XDG rules ask), or as the user's umask has it (a
// folder the operator named, such as a station's log folder).
enum class FolderAccess { Private, Usual };

// Creates `dir` with its missing parents, each level made with `access`. Returns true when the
// directory exists. The one way the program makes a folder.
bool MakeFolder(const QString& dir, FolderAccess access);
