/*
 * Implements the fixture that runs ztflash as child processes inside the test's temporary
 * directory, using an environment built by processkit, and parses what those runs leave behind.
 * SetUp builds env. Bench writes a scenario and points ZTEMU_SCENARIO at it, so it must be called
 * before the Start or Run it is meant for. Every QProcess started is kept in processes and is
 * ended and freed in TearDown. ReportRows, Events and DayLog turn CSV reports, JSON stdout lines
 * and Windows-1251 logs into maps and text that tests compare.
 */
#include "ZtflashKit.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>
#include <sstream>
#include <string>

#include "tests/support/FlashFacts.h"

void ZtflashTest::SetUp() {
  ASSERT_TRUE(dir.isValid());
  // Built once per test from its own directory, so later inserts into env (the scenario, TERM)
  // reach only this test's runs.
  env = processkit::Environment(dir.path());
}

void ZtflashTest::LibrariesFrom(const QString& folder) {
  processkit::UseLibrariesFrom(env, folder);
  // Only runs started after this call use the new program; processes already running keep the one
  // they were started with.
  program = processkit::ProgramBesideLibraries(Program(), folder);
}

QString ZtflashTest::DayLog(const QString& dir) {
  // With zero or several .log files, or one that cannot be opened, the result is an empty string,
  // which a test then compares as no logged lines.
  const QStringList logs = QDir(dir + "/Logs").entryList({"*.log"}, QDir::Files);
  if (logs.size() != 1) return {};
  QFile log(dir + "/Logs/" + logs[0]);
  if (!log.open(QIODevice::ReadOnly)) return {};
  return FromWindows1251(log.readAll());
}

QString ZtflashTest::FromWindows1251(const QByteArray& bytes) {
  return processkit::FromWindows1251(bytes);
}

void ZtflashTest::TearDown() {
  for (QProcess* p : processes) {
    // This covers processes a test never finished too, such as one left running by a failed
    // assertion or a timed-out Finish.
    processkit::End(*p, 0);
    delete p;
  }
}

void ZtflashTest::Bench(const std::string& devicesJson) {
  const QString path = Path(QStringLiteral("bench.json"));
  ASSERT_TRUE(processkit::WriteScenario(path, QByteArray::fromStdString(devicesJson)));
  // The file is always bench.json in the test's directory, so a second Bench rewrites it for the
  // runs that follow.
  env.insert(QStringLiteral("ZTEMU_SCENARIO"), path);
}

QProcess* ZtflashTest::Start(const QStringList& args) {
  auto* process = new QProcess;
  processes.push_back(process);
  // The environment is copied into the process at this point, so later changes to env do not reach
  // a process already started.
  process->setProcessEnvironment(env);
  process->setWorkingDirectory(dir.path());
  process->start(program, args);
  EXPECT_TRUE(process->waitForStarted());
  return process;
}

QProcess* ZtflashTest::StartWindow(const QProcessEnvironment& environment) {
  auto* window = new QProcess;
  processes.push_back(window);
  window->setProcessEnvironment(environment);
  window->setWorkingDirectory(dir.path());
  // This uses the caller's environment rather than env, so the window does not see the scenario or
  // libraries set on env unless the caller passes them.
  window->start(processkit::Loader(), {});
  EXPECT_TRUE(window->waitForStarted());
  return window;
}

void ZtflashTest::ExpectWindowLeavesNamingZtflash(QProcess* window) {
  ASSERT_TRUE(window->waitForFinished(kRunTimeoutMs));
  EXPECT_EQ(window->exitCode(), 0);
  const QString said = QString::fromUtf8(window->readAllStandardError());
  EXPECT_TRUE(said.contains("ztflash")) << "the window did not say why: " << said.toStdString();
}

RunOutput ZtflashTest::Finish(QProcess* process, int timeoutMs) {
  RunOutput out = processkit::Finish(*process, timeoutMs);
  // Finish can return on timeout with ztflash still running; that shows up here as a failure, and
  // TearDown still ends the process.
  EXPECT_NE(process->state(), QProcess::Running) << "ztflash did not end";
#ifdef _WIN32
  // A console program's lines end with CR LF on Windows (the C library's text mode); the tests
  // compare lines. A CR anywhere else stays and is seen.
  out.Out.replace("\r\n", "\n");
  out.Err.replace("\r\n", "\n");
#endif
  return out;
}

RunOutput ZtflashTest::Run(const QStringList& args, int timeoutMs) {
  return Finish(Start(args), timeoutMs);
}

QProcess* ZtflashTest::StartTwoFlashesUnderWay(int first, const QStringList& args,
                                               QByteArray& out) {
  Bench("[" + Dev("ftdi", first) + ", " + Dev("qm", first + 1) + "]");
  QProcess* process = Start(QStringList{"flash", "--json"} + args);
  const bool underWay = processkit::WaitForOutput(
      *process, out, [](const QByteArray& all) { return all.count("\"percent\":10}") >= 2; });
  EXPECT_TRUE(underWay) << out.toStdString();
  return underWay ? process : nullptr;
}

void ZtflashTest::ExpectBothFlashesStopped(const RunOutput& run, const QString& report) {
  EXPECT_EQ(run.Exit, 130) << run.Err.toStdString();
  int done = 0;
  for (const auto& e : Events(run.Out)) {
    if (e.at("event") != "done") continue;
    ++done;
    EXPECT_EQ(e.at("result_code"), "11") << run.Out.toStdString();
  }
  EXPECT_EQ(done, 2) << run.Out.toStdString();
  const auto rows = ReportRows(report, nullptr);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("result_code"), "11");
    EXPECT_EQ(row.at("result"), "stopped");
  }
}

#ifndef _WIN32
pid_t ZtflashTest::StartOnTerminal(const QStringList& args, winsize size, const char* term,
                                   int& master) {
  env.insert("TERM", term);
  // Made before the fork: the child only execs.
  std::vector<std::string> environment;
  for (const QString& entry : env.toStringList()) environment.push_back(entry.toStdString());
  std::vector<std::string> words{program.toStdString()};
  for (const QString& arg : args) words.push_back(arg.toStdString());
  const std::string workDir = dir.path().toStdString();
  // The child gets a new pseudo-terminal of `size` as its controlling terminal; `master` receives
  // the parent's side, which is what the tests read from.
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    for (std::string& e : environment) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // A failed chdir and a failed execve both exit with 127, so the parent sees only that status.
    // execve does not search PATH, so program must be a path.
    if (::chdir(workDir.c_str()) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  EXPECT_GT(child, 0);
  return child;
}
#endif

std::vector<std::map<std::string, std::string>> ZtflashTest::ReportRows(const QString& path,
                                                                        std::string* header) {
  std::vector<std::map<std::string, std::string>> rows;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return rows;
  std::istringstream in(file.readAll().toStdString());
  std::string line;
  // The first line is the header; an empty file yields no names and no rows.
  std::getline(in, line);
  if (header != nullptr) *header = line;
  std::vector<std::string> names;
  std::istringstream h(line);
  for (std::string name; std::getline(h, name, ',');) names.push_back(name);
  while (std::getline(in, line)) {
    std::map<std::string, std::string> row;
    std::istringstream cells(line);  // the test's fields hold no commas or quotes
    size_t i = 0;
    for (std::string cell; std::getline(cells, cell, ','); ++i) {
      // Extra cells are dropped but still counted; for example, 15 cells under 14 names keeps 14
      // entries and sets "#columns" to "15". A short row simply lacks the later names.
      if (i < names.size()) row[names[i]] = cell;
    }
    row["#columns"] = std::to_string(i);
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::map<std::string, std::string>> ZtflashTest::Events(const QByteArray& out) {
  std::vector<std::map<std::string, std::string>> events;
  for (const QByteArray& line : out.split('\n')) {
    if (line.isEmpty()) continue;
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    EXPECT_TRUE(doc.isObject()) << "not a JSON line: " << line.toStdString();
    std::map<std::string, std::string> event;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
      const QJsonValue v = it.value();
      event[it.key().toStdString()] =
          v.isString() ? v.toString().toStdString() : QString::number(v.toDouble()).toStdString();
    }
    events.push_back(event);
  }
  return events;
}

bool ZtflashTest::DumpHoldsImage(const QString& dumpPath, uint32_t cpuId) {
  QFile resource(QStringLiteral(ZT_BUILTIN_IMAGE_FILE));
  QFile dump(dumpPath);
  if (!resource.open(QIODevice::ReadOnly) || !dump.open(QIODevice::ReadOnly)) return false;
  const QByteArray image = resource.readAll();
  const QByteArray flash = dump.readAll();
  const std::vector<uint8_t> expected = flashfacts::FlashAfterRun(
      cpuId, flashfacts::BuiltinBody(std::vector<uint8_t>(image.begin(), image.end())));
  // The result is false when either file cannot be opened or no expected flash is computed, so an
  // unreadable dump never counts as a match.
  return !expected.empty() && std::vector<uint8_t>(flash.begin(), flash.end()) == expected;
}

std::string ZtflashTest::BuiltinSha256() {
  QFile file(QStringLiteral(ZT_BUILTIN_IMAGE_FILE));
  if (!file.open(QIODevice::ReadOnly)) return "";
  // Lowercase hex, as toHex gives it; the result is an empty string when the image cannot be read.
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // for the waits that serve events
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
