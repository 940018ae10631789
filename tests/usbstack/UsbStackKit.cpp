#include "UsbStackKit.h"

#include <QDir>
#include <QFile>

#include "emulator/ControlClient.h"

void UsbStackTest::SetUp() {
  WindowTest::SetUp();
  socket = Path(QStringLiteral("bench.sock"));
  Scenario("[]");
  // What ztemu-usb must keep from the program: the stand-in libraries and their bench.
  env = processkit::Environment(dir.path());
  // These tests prove what udev's events alone bring about: the device lists' backstop, which
  // would find the trackers by itself, is off.
  env.insert(QStringLiteral("ZTLOADER_HOTPLUG_BACKSTOP"), QStringLiteral("off"));
}

void UsbStackTest::TearDown() {
  for (auto& p : processes) processkit::End(*p);
  WindowTest::TearDown();
}

void UsbStackTest::Scenario(const QByteArray& devices) {
  ASSERT_TRUE(processkit::WriteScenario(Path(QStringLiteral("bench.json")), devices));
}

QProcess& UsbStackTest::Start(const QString& program, const QStringList& args) {
  auto& p = *processes.emplace_back(std::make_unique<QProcess>());
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(dir.path());
  // Into files: nobody reads a pipe while the test waits, and a full one would stop the program.
  const QString name = QString::number(++started);
  p.setStandardOutputFile(Path(name + QStringLiteral(".out")));
  p.setStandardErrorFile(Path(name + QStringLiteral(".err")));
  p.setObjectName(name);
  p.start(processkit::ZtemuUsb(),
          QStringList{QStringLiteral("--control"), socket, Path(QStringLiteral("bench.json")),
                      QStringLiteral("--"), program} +
              args);
  EXPECT_TRUE(p.waitForStarted());
  return p;
}

ProcessRun UsbStackTest::Finish(QProcess& p, int timeoutMs) {
  ProcessRun run;
  const bool ended = p.waitForFinished(timeoutMs);
  EXPECT_TRUE(ended) << p.program().toStdString() << " did not end";
  if (ended && p.exitStatus() == QProcess::NormalExit) run.Exit = p.exitCode();
  for (auto [suffix, into] : {std::pair{".out", &run.Out}, {".err", &run.Err}}) {
    QFile f(Path(p.objectName() + QLatin1String(suffix)));
    if (f.open(QIODevice::ReadOnly)) *into = QString::fromUtf8(f.readAll());
  }
  return run;
}

ProcessRun UsbStackTest::Run(const QString& program, const QStringList& args, int timeoutMs) {
  return Finish(Start(program, args), timeoutMs);
}

int UsbStackTest::Ztemu(const QStringList& args, QString* out) {
  QByteArray said;
  const int status = processkit::RunZtemu(socket, args, &said);
  if (out) *out = QString::fromUtf8(said);
  return status;
}

std::map<std::string, nlohmann::json> UsbStackTest::Trackers() {
  std::map<std::string, nlohmann::json> trackers;
  ztemu::ControlExchange reply;
  std::string error;
  if (!ztemu::AskBench(socket.toStdString(), R"({"command": "list"})", reply, error)) {
    return trackers;
  }
  const nlohmann::json line = nlohmann::json::parse(reply.Line, nullptr, false);
  if (!line.is_object() || !line.contains("devices")) return trackers;
  for (const nlohmann::json& d : line["devices"]) trackers[d.value("serial", "")] = d;
  return trackers;
}

void UsbStackTest::Loader(const QByteArray& settings) {
  QFile::remove(LoaderPath());
  ASSERT_TRUE(QFile::copy(processkit::Loader(), LoaderPath()));
  ASSERT_TRUE(processkit::WriteFile(Path(QStringLiteral("ZTDEZezazo.ini")), settings));
}

QStringList UsbStackTest::LogLinesIn(const QString& folder) {
  return processkit::DayLogs(folder).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

int UsbStackTest::Count(int serial, const QString& text) const {
  int n = 0;
  for (const QString& line : LogLines())
    if (line.contains(Prefix(serial)) && line.contains(text)) ++n;
  return n;
}

bool UsbStackTest::WaitForLine(int serial, const QString& text, int times) {
  return WaitUntil([&] { return Count(serial, text) >= times; }, kRunTimeoutMs);
}

std::string UsbStackTest::Said() const {
  QString said = LogLines().join(u'\n');
  for (int i = 1; i <= started; ++i) {
    for (const char* suffix : {".out", ".err"}) {
      QFile f(Path(QString::number(i) + QLatin1String(suffix)));
      if (f.open(QIODevice::ReadOnly) && f.size() > 0) {
        said += QStringLiteral("\n--- %1%2:\n").arg(i).arg(QLatin1String(suffix)) +
                QString::fromUtf8(f.readAll().right(20000));
      }
    }
  }
  return said.toStdString();
}
