// Running the build's programs in tests: where they are, the environment they run in, and waits
// that serve events until what a test waits for is there (an output line, a file, a socket, an
// answering bench) rather than sleeping for a guessed time. Qt Core only; a test program gets it
// with zt_use_process_kit() (tests/CMakeLists.txt), which also gives it the programs' paths.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

namespace processkit {

// Long enough for a program that flashes the built-in image into several trackers on a loaded
// machine of two cores.
constexpr int kProcessTimeoutMs = 120000;

// The build's programs; empty when this build has not got one.
QString EmulatorDir();  // the emulated driver libraries, ztemu and ztemu-usb
QString Ztemu();        // the bench's control tool
QString ZtemuUsb();     // the emulated USB stack
QString Loader();       // the window
QString Ztflash();      // ZTFLASH_UNDER_TEST when set (another build, to see a test fail on it)

// Which driver libraries a program finds by name.
enum class Libraries {
  Emulated,  // the emulated bench's (EmulatorDir(), see UseLibrariesFrom)
  None,      // only what the system has; a test may point UseLibrariesFrom at a folder of its own
};

// Programs run with `env` find the driver libraries in `folder` (where none are: no driver
// library), as the system searches for them: LD_LIBRARY_PATH on Linux. Windows takes them from
// the program's own folder (then System32) and from nowhere else: there the program is to be run
// from ProgramBesideLibraries.
void UseLibrariesFrom(QProcessEnvironment& env, const QString& folder);

// The program to run so that it finds the driver libraries of `folder`. Linux: `program` itself
// (UseLibrariesFrom puts the folder on the library path). Windows: `program` itself when
// `folder` is the emulated bench's, whose DLLs the build put beside the programs; otherwise a
// copy of it in `folder`, with the DLLs of its own folder beside it but for the driver libraries
// and the bench.
QString ProgramBesideLibraries(const QString& program, const QString& folder);

// The environment of a program that a test runs in `dir`: the system's, with the libraries
// above, no scenario or control socket of the bench (a test names its own), the window offscreen
// with its message boxes written to stderr, and `dir` as the runtime directory (so the instance
// lock is the test's alone) with dir/tmp, made here, as the temporary directory.
QProcessEnvironment Environment(const QString& dir, Libraries libraries = Libraries::Emulated);

// Writes a bench scenario, {"devices": <devicesJson>}, to `path`; false when it cannot.
bool WriteScenario(const QString& path, const QByteArray& devicesJson);

// Writes `bytes` to `path`, replacing it; false when it cannot.
bool WriteFile(const QString& path, const QByteArray& bytes);

// The loader's settings file as a test gives it, built by field name: the fields of MainForm
// (the window's place and size, and the log's height, left to the program unless given) and
// FtdiDriver when named, e.g. LoaderSettings().AutoFlash().LogToFile().Text().
class LoaderSettings {
 public:
  LoaderSettings& Placement(int x, int y, int width, int height);
  LoaderSettings& AutoFlash(bool on = true);
  LoaderSettings& LogHeight(int pixels);
  LoaderSettings& LogToFile(bool on = true);
  LoaderSettings& StartApp(bool on = true);
  LoaderSettings& FtdiDriver(const QByteArray& choice);  // "auto", "d2xx" or "libftdi"

  // The file's text: section COMMON with CR LF line ends, as the window writes it.
  QByteArray Text() const;

 private:
  int x_ = -1, y_ = -1, width_ = -1, height_ = -1;  // -1: the program's choice
  bool autoFlash_ = false;
  int logHeight_ = -1;
  bool logToFile_ = false;
  bool startApp_ = false;
  QByteArray ftdiDriver_;  // empty: the key left out
};

struct Output {
  int Exit = -1;  // -1 when the program did not end normally in time
  QByteArray Out;
  QByteArray Err;
};
// Waits for the program's end and takes what it wrote.
Output Finish(QProcess& process, int timeoutMs = kProcessTimeoutMs);
// SIGTERM, and SIGKILL when the program has not ended `graceMs` later.
void End(QProcess& process, int graceMs = 30000);

// ztemu against the bench listening at `socket`: its exit status (-1 when it did not end
// normally), and its standard output into `out` when given.
int RunZtemu(const QString& socket, const QStringList& args, QByteArray* out = nullptr);

// Serves events until the program's stdout, gathered into `out`, holds `text`; false when the
// program ended or the time ran out first.
bool WaitForOutput(QProcess& process, QByteArray& out, const QByteArray& text,
                   int timeoutMs = kProcessTimeoutMs);
// The same until `holds` is true of all the output so far.
bool WaitForOutput(QProcess& process, QByteArray& out,
                   const std::function<bool(const QByteArray&)>& holds,
                   int timeoutMs = kProcessTimeoutMs);
// Serves events until `path` exists (a file, a folder or a socket); false on time-out.
bool WaitForFile(const QString& path, int timeoutMs = kProcessTimeoutMs);
// Serves events until the bench at `socket` answers a listing; false on time-out.
bool WaitForBench(const QString& socket, int timeoutMs = kProcessTimeoutMs);

// The daily log files in folder/Logs, all days in order, decoded from Windows-1251.
QString DayLogs(const QString& folder);

// Windows-1251 text, as the log file and the trackers have it (the system's converter on
// Windows, whose Qt has no code pages of its own).
QString FromWindows1251(const QByteArray& bytes);

}  // namespace processkit
