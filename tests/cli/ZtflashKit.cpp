#include "ZtflashKit.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>
#include <QTest>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/support/FlashFacts.h"

void ZtflashTest::SetUp() {
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("tmp")));
  env = QProcessEnvironment::systemEnvironment();
  LibrariesFrom(QStringLiteral(ZT_EMU_DIR));
  env.insert(QStringLiteral("TMPDIR"), Path(QStringLiteral("tmp")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
  env.remove(QStringLiteral("ZTEMU_SCENARIO"));
  env.remove(QStringLiteral("ZTEMU_CONTROL"));
}

void ZtflashTest::LibrariesFrom(const QString& folder) {
#ifdef _WIN32
  // The system's search for DLLs, after the program's own folder (which holds none of them):
  // `folder`, then the system's own folders, never the bench that this test's PATH may name.
  const QString system = qEnvironmentVariable("SystemRoot", QStringLiteral("C:\\windows"));
  // The build's folders are given as Unix paths: absolute, they get the drive Wine maps them to.
  const QString native = QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath());
  env.insert(QStringLiteral("PATH"),
             native + u';' + system + QStringLiteral("\\system32;") + system);
#else
  env.insert(QStringLiteral("LD_LIBRARY_PATH"), folder);
#endif
}

bool ZtflashTest::Rig(const QString& socket, const QStringList& args) {
  QProcess control;
  control.start(QStringLiteral(ZT_EMU_DIR "/ztemu"), QStringList{"--socket", socket} + args);
  return control.waitForFinished(kRunTimeoutMs) && control.exitStatus() == QProcess::NormalExit &&
         control.exitCode() == 0;
}

bool ZtflashTest::WaitForOutput(QProcess* station, QByteArray& out, const char* text) {
  return QTest::qWaitFor(
      [&] {
        station->waitForReadyRead(50);
        out += station->readAllStandardOutput();
        return out.contains(text);
      },
      kRunTimeoutMs);
}

QString ZtflashTest::DayLog(const QString& dir) {
  const QStringList logs = QDir(dir + "/Logs").entryList({"*.log"}, QDir::Files);
  if (logs.size() != 1) return {};
  QFile log(dir + "/Logs/" + logs[0]);
  if (!log.open(QIODevice::ReadOnly)) return {};
  return FromWindows1251(log.readAll());
}

QString ZtflashTest::FromWindows1251(const QByteArray& bytes) {
#ifdef _WIN32
  // Qt for Windows here has no code pages of its own (no ICU): the system's converter.
  const int length =
      MultiByteToWideChar(1251, 0, bytes.constData(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
  if (length > 0) {
    MultiByteToWideChar(1251, 0, bytes.constData(), static_cast<int>(bytes.size()), wide.data(),
                        length);
  }
  return QString::fromStdWString(wide);
#else
  QStringDecoder cp1251("windows-1251");
  return cp1251(bytes);
#endif
}

QString ZtflashTest::Program() {
  return qEnvironmentVariable("ZTFLASH_UNDER_TEST", QStringLiteral(ZT_FLASH_PATH));
}

void ZtflashTest::TearDown() {
  for (QProcess* p : processes) {
    if (p->state() != QProcess::NotRunning) {
      p->kill();
      p->waitForFinished(5000);
    }
    delete p;
  }
}

void ZtflashTest::Bench(const std::string& devicesJson) {
  QFile file(Path(QStringLiteral("bench.json")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(("{\"devices\": " + devicesJson + "}").c_str());
  file.close();
  env.insert(QStringLiteral("ZTEMU_SCENARIO"), file.fileName());
}

QProcess* ZtflashTest::Start(const QStringList& args) {
  auto* process = new QProcess;
  processes.push_back(process);
  process->setProcessEnvironment(env);
  process->setWorkingDirectory(dir.path());
  process->start(Program(), args);
  EXPECT_TRUE(process->waitForStarted());
  return process;
}

RunOutput ZtflashTest::Finish(QProcess* process, int timeoutMs) {
  RunOutput out;
  const bool ended = process->waitForFinished(timeoutMs);
  EXPECT_TRUE(ended) << "ztflash did not end";
  out.Out = process->readAllStandardOutput();
  out.Err = process->readAllStandardError();
#ifdef _WIN32
  // A console program's lines end with CR LF on Windows (the C library's text mode); the tests
  // compare lines. A CR anywhere else stays and is seen.
  out.Out.replace("\r\n", "\n");
  out.Err.replace("\r\n", "\n");
#endif
  if (ended && process->exitStatus() == QProcess::NormalExit) out.Exit = process->exitCode();
  return out;
}

RunOutput ZtflashTest::Run(const QStringList& args, int timeoutMs) {
  return Finish(Start(args), timeoutMs);
}

std::vector<std::map<std::string, std::string>> ZtflashTest::ReportRows(const QString& path,
                                                                        std::string* header) {
  std::vector<std::map<std::string, std::string>> rows;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return rows;
  std::istringstream in(file.readAll().toStdString());
  std::string line;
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
  return !expected.empty() && std::vector<uint8_t>(flash.begin(), flash.end()) == expected;
}

std::string ZtflashTest::BuiltinSha256() {
  QFile file(QStringLiteral(ZT_BUILTIN_IMAGE_FILE));
  if (!file.open(QIODevice::ReadOnly)) return "";
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // for the waits of QTest::qWaitFor
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
