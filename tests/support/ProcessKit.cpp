/*
 * Finds the build's programs from paths fixed at compile time and builds the environment tests run
 * them in. It also writes settings and scenario files, finishes or ends processes, and waits by
 * polling through WaitUntil instead of sleeping. LoaderSettings gathers fields through chained
 * setters and renders them in Text. On Windows, DLLs are placed beside a program, and code page
 * 1251 is decoded by the system's converter.
 */
#include "ProcessKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "WaitUntil.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace processkit {

namespace {

// The paths zt_use_process_kit() gives; a program the build lacks is left undefined there.
#ifndef ZT_KIT_EMU_DIR
#define ZT_KIT_EMU_DIR ""
#endif
#ifndef ZT_KIT_LOADER
// An empty path is what the header's "empty when this build has not got one" rests on.
#define ZT_KIT_LOADER ""
#endif
#ifndef ZT_KIT_ZTFLASH
#define ZT_KIT_ZTFLASH ""
#endif

QString InEmulatorDir(const char* name) {
  // With no emulator folder the result is empty rather than "/ztemu", so callers can test isEmpty.
  return EmulatorDir().isEmpty() ? QString() : EmulatorDir() + u'/' + QLatin1String(name);
}

}  // namespace

QString EmulatorDir() {
  return QStringLiteral(ZT_KIT_EMU_DIR);
}
QString Ztemu() {
  return InEmulatorDir("ztemu");
}
QString ZtemuUsb() {
  return InEmulatorDir("ztemu-usb");
}
QString Loader() {
  return QStringLiteral(ZT_KIT_LOADER);
}
QString Ztflash() {
  // The variable overrides the built path only when it is set.
  return qEnvironmentVariable("ZTFLASH_UNDER_TEST", QStringLiteral(ZT_KIT_ZTFLASH));
}

QProcessEnvironment Environment(const QString& dir, Libraries libraries) {
  // The tmp folder is made here because TMPDIR below names it.
  QDir(dir).mkpath(QStringLiteral("tmp"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (libraries == Libraries::Emulated) {
    UseLibrariesFrom(env, EmulatorDir());
  } else {
    // Removing an inherited LD_LIBRARY_PATH leaves only the system's own libraries for
    // Libraries::None.
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
  }
  // Any scenario or control socket inherited from the test runner's environment is dropped, so
  // each test names its own.
  env.remove(QStringLiteral("ZTEMU_SCENARIO"));
  env.remove(QStringLiteral("ZTEMU_CONTROL"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("ZTLOADER_NO_DIALOGS"), QStringLiteral("1"));
  env.insert(QStringLiteral("TMPDIR"), QDir(dir).filePath(QStringLiteral("tmp")));
  // The runtime directory is `dir`, so the loader's instance lock and socket belong to this test
  // alone.
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
  return env;
}

void UseLibrariesFrom(QProcessEnvironment& env, const QString& folder) {
#ifdef _WIN32
  // Neither PATH nor the working folder is searched for a driver library.
  (void)env;
  (void)folder;
#else
  // The folder replaces any previous library path instead of being added to it.
  env.insert(QStringLiteral("LD_LIBRARY_PATH"), folder);
#endif
}

QString ProgramBesideLibraries(const QString& program, const QString& folder) {
#ifdef _WIN32
  const QFileInfo programFile(program);
  // No copy is needed when `folder` is the emulator folder or already holds the program.
  if (QFileInfo(folder).canonicalFilePath() == QFileInfo(EmulatorDir()).canonicalFilePath() ||
      programFile.canonicalPath() == QFileInfo(folder).canonicalFilePath()) {
    return program;
  }
  // Linked where it can be (the same volume), copied otherwise.
  const auto place = [&](const QFileInfo& from) {
    const QString to = QDir(folder).filePath(from.fileName());
    // An existing file is left in place, so repeated calls reuse the first placement.
    if (QFileInfo::exists(to)) return;
    // A hard link fails across volumes, so the file is copied instead.
    if (!CreateHardLinkW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                         reinterpret_cast<const wchar_t*>(
                             QDir::toNativeSeparators(from.absoluteFilePath()).utf16()),
                         nullptr)) {
      QFile::copy(from.absoluteFilePath(), to);
    }
  };
  const QStringList notTaken{QStringLiteral("ftd2xx.dll"), QStringLiteral("ZTUSB.dll"),
                             QStringLiteral("ztemubench.dll")};
  for (const QFileInfo& dll :
       QDir(programFile.absolutePath()).entryInfoList({QStringLiteral("*.dll")}, QDir::Files)) {
    // The driver and bench DLLs are skipped, case-insensitively, so the ones already in `folder`
    // are the ones found.
    if (!notTaken.contains(dll.fileName(), Qt::CaseInsensitive)) place(dll);
  }
  place(programFile);
  return QDir(folder).filePath(programFile.fileName());
#else
  (void)folder;
  return program;
#endif
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // True only when the file opened and every byte was written; Truncate drops any older, longer
  // content.
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

LoaderSettings& LoaderSettings::Placement(int x, int y, int width, int height) {
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
  return *this;
}
LoaderSettings& LoaderSettings::AutoFlash(bool on) {
  autoFlash_ = on;
  return *this;
}
LoaderSettings& LoaderSettings::LogHeight(int pixels) {
  logHeight_ = pixels;
  return *this;
}
LoaderSettings& LoaderSettings::LogToFile(bool on) {
  logToFile_ = on;
  return *this;
}
LoaderSettings& LoaderSettings::StartApp(bool on) {
  startApp_ = on;
  return *this;
}
LoaderSettings& LoaderSettings::FtdiDriver(const QByteArray& choice) {
  ftdiDriver_ = choice;
  return *this;
}

QByteArray LoaderSettings::Text() const {
  // MainForm's fields in the window's order: place, size, automatic flashing, the log's height,
  // the log file, starting the application.
  const QList<int> fields = {x_,         y_,         width_,     height_,
                             autoFlash_, logHeight_, logToFile_, startApp_};
  // The bools become 0 or 1, so LoaderSettings().AutoFlash().Text() gives
  // "[COMMON]\r\nMainForm=-1,-1,-1,-1,1,-1,0,0\r\n".
  QByteArrayList values;
  for (int field : fields) values << QByteArray::number(field);
  QByteArray text = "[COMMON]\r\nMainForm=" + values.join(',') + "\r\n";
  // An empty driver choice leaves the key out of the file entirely.
  if (!ftdiDriver_.isEmpty()) text += "FtdiDriver=" + ftdiDriver_ + "\r\n";
  return text;
}

bool WriteScenario(const QString& path, const QByteArray& devicesJson) {
  // devicesJson goes in verbatim: "[]" gives {"devices": []}.
  return WriteFile(path, "{\"devices\": " + devicesJson + "}");
}

Output Finish(QProcess& process, int timeoutMs) {
  Output output;
  const bool ended = process.waitForFinished(timeoutMs);
  // Unlike LoaderKit::Finish, output here is read from the process's pipes.
  if (ended && process.exitStatus() == QProcess::NormalExit) output.Exit = process.exitCode();
  output.Out = process.readAllStandardOutput();
  output.Err = process.readAllStandardError();
  return output;
}

void End(QProcess& process, int graceMs) {
  // A process that is not running is left alone.
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(graceMs)) {
    process.kill();
    // After the grace period the kill is waited for with Qt's default time.
    process.waitForFinished();
  }
}

int RunZtemu(const QString& socket, const QStringList& args, QByteArray* out) {
  QProcess tool;
  // The socket is passed before the caller's arguments.
  tool.start(Ztemu(), QStringList{QStringLiteral("--socket"), socket} + args);
  // On time-out `out` is left untouched.
  if (!tool.waitForFinished(kProcessTimeoutMs)) return -1;
  if (out != nullptr) *out = tool.readAllStandardOutput();
  return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

bool WaitForOutput(QProcess& process, QByteArray& out,
                   const std::function<bool(const QByteArray&)>& holds, int timeoutMs) {
  const auto read = [&] {
    // Each read appends only what arrived since the last one, so `out` holds all output so far.
    out += process.readAllStandardOutput();
    return holds(out);
  };
  // The wait also stops when the program ends; the read after it catches output that came with the
  // end.
  WaitUntil([&] { return read() || process.state() == QProcess::NotRunning; }, timeoutMs);
  return read();
}

bool WaitForOutput(QProcess& process, QByteArray& out, const QByteArray& text, int timeoutMs) {
  return WaitForOutput(
      process, out, [&](const QByteArray& all) { return all.contains(text); }, timeoutMs);
}

bool WaitForFile(const QString& path, int timeoutMs) {
  return WaitUntil([&] { return QFileInfo::exists(path); }, timeoutMs);
}

bool WaitForBench(const QString& socket, int timeoutMs) {
  // Each poll starts a new ztemu list, and the bench counts as answering when it exits 0.
  return WaitUntil([&] { return RunZtemu(socket, {QStringLiteral("list")}) == 0; }, timeoutMs);
}

QString DayLogs(const QString& folder) {
  const QDir logs(folder + QStringLiteral("/Logs"));
  QString text;
  // Files are joined in name order with nothing between them.
  for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
    QFile file(logs.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) continue;
    text += FromWindows1251(file.readAll());
  }
  return text;
}

QString FromWindows1251(const QByteArray& bytes) {
#ifdef _WIN32
  // The first call measures the wide length and the second fills the buffer; empty input gives
  // length 0 and an empty string.
  const int length =
      MultiByteToWideChar(1251, 0, bytes.constData(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
  if (length > 0) {
    MultiByteToWideChar(1251, 0, bytes.constData(), static_cast<int>(bytes.size()), wide.data(),
                        length);
  }
  return QString::fromStdWString(wide);
#else
  // Elsewhere Qt's own decoder handles the code page.
  QStringDecoder decode("windows-1251");
  return decode(bytes);
#endif
}

}  // namespace processkit
