/*
 * Runs the loader as a copy in a test's directory and keeps every process it starts until the kit
 * is destroyed. The constructor builds `env` and copies the executable. WriteScenario and
 * ControlBenchBySocket change `env`, so only later starts see them. Each start sends its stdout
 * and stderr to files named after the process's object name, and Finish and Said read those files
 * back. Log lines come from the Logs folder through DayLogs, and the destructor ends whatever
 * still runs.
 */
#include "LoaderKit.h"

#include <QDir>
#include <QFile>

#include "tests/support/WindowFixture.h"

namespace processkit {

namespace {

// How often a wait reads the log file again: each look reads every day's file.
constexpr int kLogLookIntervalMs = 100;
// How much of a program's output a failure message shows, from its end.
constexpr qsizetype kSaidTailBytes = 20000;

}  // namespace

QStringList LogLinesIn(const QString& folder) {
  // Splitting on CR LF with SkipEmptyParts means blank lines and the final line end give no
  // entries.
  return DayLogs(folder).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

LoaderKit::LoaderKit(const QString& dir, Libraries libraries)
    : env(Environment(dir, libraries)), dir_(dir) {
  // QFile::copy does not overwrite an existing file, so a ztloader already in `dir` stays as it
  // is.
  QFile::copy(Loader(), Exe());
}

LoaderKit::~LoaderKit() {
  // End returns at once for a process that has stopped, and terminates then kills the rest.
  for (auto& process : processes_) End(*process);
}

QString LoaderKit::Path(const QString& name) const {
  return QDir(dir_).filePath(name);
}

bool LoaderKit::WriteSettings(const QByteArray& text) const {
  return WriteFile(SettingsFile(), text);
}

bool LoaderKit::WriteScenario(const QByteArray& devicesJson) {
  // Each start copies `env`, so only processes started after this call get the variable.
  env.insert(QStringLiteral("ZTEMU_SCENARIO"), ScenarioFile());
  return processkit::WriteScenario(ScenarioFile(), devicesJson);
}

void LoaderKit::ControlBenchBySocket() {
  env.insert(QStringLiteral("ZTEMU_CONTROL"), BenchSocket());
}

int LoaderKit::Ztemu(const QStringList& args, QString* out) const {
  QByteArray said;
  // RunZtemu gives -1 on time-out or an abnormal end, and that is passed on unchanged.
  const int status = RunZtemu(BenchSocket(), args, &said);
  if (out) *out = QString::fromUtf8(said);
  return status;
}

QProcess& LoaderKit::Start(const QStringList& args) {
  return StartProgram(Exe(), args);
}

QProcess& LoaderKit::StartProgram(const QString& program, const QStringList& args) {
  // The unique_ptr keeps each QProcess at a fixed address as the vector grows, so references
  // returned by earlier starts stay valid.
  auto& process = *processes_.emplace_back(std::make_unique<QProcess>());
  // The name is the 1-based count of starts: the first process writes 1.out and 1.err.
  const QString name = QString::number(processes_.size());
  process.setObjectName(name);
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(dir_);
  process.setStandardOutputFile(Path(name + QStringLiteral(".out")));
  process.setStandardErrorFile(Path(name + QStringLiteral(".err")));
  // With launcher {L, "--control", S, "bench.json", "--"} and program P, this runs L with
  // --control S bench.json -- P followed by args.
  if (launcher.isEmpty()) {
    process.start(program, args);
  } else {
    process.start(launcher.first(), launcher.mid(1) + QStringList{program} + args);
  }
  // A failed start is a non-fatal expectation, so the process is still returned and kept for the
  // destructor.
  EXPECT_TRUE(process.waitForStarted()) << program.toStdString();
  return process;
}

Output LoaderKit::Finish(QProcess& process, int timeoutMs) const {
  Output output;
  // A process that has ended already is not waited for (waitForFinished says false for it).
  const bool ended = process.waitForFinished(timeoutMs) || process.state() == QProcess::NotRunning;
  // Exit is set only for a process that started and ended normally; otherwise it stays -1.
  if (ended && process.error() != QProcess::FailedToStart &&
      process.exitStatus() == QProcess::NormalExit) {
    output.Exit = process.exitCode();
  }
  // Output comes from the redirected files, not pipes; a file that cannot be opened leaves its
  // field empty.
  for (auto [suffix, into] : {std::pair{".out", &output.Out}, {".err", &output.Err}}) {
    QFile file(Path(process.objectName() + QLatin1String(suffix)));
    if (file.open(QIODevice::ReadOnly)) *into = file.readAll();
  }
  return output;
}

bool LoaderKit::WaitUntilAnswering(int timeoutMs) const {
  // The instance is looked for under the runtime directory Environment set to `dir`.
  return WaitUntil([&] { return InstanceAnswers(env.value(QStringLiteral("XDG_RUNTIME_DIR"))); },
                   timeoutMs);
}

int LoaderKit::Count(int serial, const QString& text) const {
  int n = 0;
  for (const QString& line : LogLines())
    if (line.contains(Prefix(serial)) && line.contains(text)) ++n;
  return n;
}

bool LoaderKit::WaitForLine(int serial, const QString& text, int times, int timeoutMs) const {
  // Polls every 100 ms rather than the default, because each look rereads every log file.
  return WaitUntil([&] { return Count(serial, text) >= times; }, timeoutMs, kLogLookIntervalMs);
}

std::string LoaderKit::Said() const {
  // The log comes first, then each started process's non-empty files under a header, each cut to
  // its last 20000 bytes.
  QString said = LogLines().join(u'\n');
  for (const auto& process : processes_) {
    for (const char* suffix : {".out", ".err"}) {
      QFile file(Path(process->objectName() + QLatin1String(suffix)));
      if (file.open(QIODevice::ReadOnly) && file.size() > 0) {
        said += QStringLiteral("\n--- %1 %2%3:\n")
                    .arg(process->program(), process->objectName(), QLatin1String(suffix)) +
                QString::fromUtf8(file.readAll().right(kSaidTailBytes));
      }
    }
  }
  return said.toStdString();
}

}  // namespace processkit
