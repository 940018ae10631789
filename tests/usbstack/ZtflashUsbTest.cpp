// ztflash through the real stack: the system's libftdi1 lists, identifies and flashes the
// trackers behind the emulated chips; what the real library says on a failure reaches the
// operator.
#include <QDateTime>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <set>

#include "UsbStackKit.h"

namespace {

std::vector<uint8_t> FileBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  return {bytes.begin(), bytes.end()};
}

// The report's rows, each a map from the header's names (the test's cells hold no commas).
std::vector<std::map<QString, QString>> ReportRows(const QString& path) {
  QFile f(path);
  std::vector<std::map<QString, QString>> rows;
  if (!f.open(QIODevice::ReadOnly)) return rows;
  const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
  if (lines.isEmpty()) return rows;
  const QStringList names = lines[0].split(u',');
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QStringList cells = lines[i].split(u',');
    std::map<QString, QString> row;
    for (qsizetype c = 0; c < cells.size() && c < names.size(); ++c) row[names[c]] = cells[c];
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

// The cases that take seconds (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class UsbStackSlow : public UsbStackTest {};

TEST_F(UsbStackSlow, ZtflashListsAndFlashesThroughTheRealLibftdi) {
  const QString dump = Path(QStringLiteral("5101.bin"));
  // The application's version answer is 62 bytes: one full packet of the chip, whose transfer
  // only the next, status-only packet ends.
  const std::string longVersion = "ZTQM-8.40-" + std::string(52, 'a');
  Scenario(QStringLiteral(R"([{"driver": "ftdi", "serial": "5101", "flash_dump": "%1"},
                              {"driver": "ftdi", "serial": "5102", "mode": "app",
                               "firmware": "%2", "cpu_id": null, "bootloader": null},
                              {"driver": "qm", "serial": "5103"}])")
               .arg(dump, QString::fromStdString(longVersion))
               .toUtf8());
  const ProcessRun list =
      Run(processkit::Ztflash(), {QStringLiteral("list"), QStringLiteral("--json")});
  ASSERT_EQ(list.Exit, 0) << Said();
  std::map<std::string, nlohmann::json> found;
  for (const QString& line : list.Out.split(u'\n', Qt::SkipEmptyParts)) {
    const auto j = nlohmann::json::parse(line.toStdString(), nullptr, false);
    if (!j.is_object() || !j.contains("serial")) continue;
    const nlohmann::json& serial = j["serial"];
    found[serial.is_string() ? serial.get<std::string>() : serial.dump()] = j;
  }
  ASSERT_EQ(found.size(), 3u) << list.Out.toStdString();
  EXPECT_EQ(found["5101"].value("library", ""), "ftdi");
  EXPECT_EQ(found["5101"].value("mode", ""), "boot");
  EXPECT_EQ(found["5101"].value("processor_id", ""), "0x26013F37");
  EXPECT_EQ(found["5102"].value("mode", ""), "app");
  EXPECT_EQ(found["5102"].value("firmware", ""), longVersion);
  EXPECT_EQ(found["5103"].value("library", ""), "qm");

  const QString report = Path(QStringLiteral("report.csv"));
  const ProcessRun flash =
      Run(processkit::Ztflash(),
          {QStringLiteral("flash"), QStringLiteral("--serial"), QStringLiteral("5101"),
           QStringLiteral("--serial"), QStringLiteral("5103"), QStringLiteral("--report"), report});
  EXPECT_EQ(flash.Exit, 0) << Said();
  const auto rows = ReportRows(report);
  ASSERT_EQ(rows.size(), 2u) << Said();
  for (auto row : rows) {
    EXPECT_EQ(row["result_code"], QStringLiteral("0")) << row["serial"].toStdString();
    EXPECT_EQ(row["parts_written"], QStringLiteral("304")) << row["serial"].toStdString();
  }
  EXPECT_TRUE(FileBytes(dump) == FlashAfterBuiltinImage()) << "the flash read back is the image";
}

TEST_F(UsbStackSlow, ZtflashReportsATrackerPulledMidFlashAsFailedWithItsParts) {
  Scenario(R"([{"driver": "ftdi", "serial": "5201", "disconnect_after_parts": 20}])");
  const QString report = Path(QStringLiteral("report.csv"));
  const ProcessRun flash =
      Run(processkit::Ztflash(), {QStringLiteral("flash"), QStringLiteral("--report"), report});
  EXPECT_EQ(flash.Exit, 1) << Said();
  const auto rows = ReportRows(report);
  ASSERT_EQ(rows.size(), 1u) << Said();
  auto row = rows[0];
  EXPECT_EQ(row["result_code"], QStringLiteral("6")) << Said();
  EXPECT_EQ(row["parts_written"], QStringLiteral("20")) << Said();
}

TEST_F(UsbStackSlow, ATrackerHeldElsewhereShowsLibftdisReasonAndNoSuccess) {
  // Claiming the interface answers EBUSY: another program holds the chip (description ""), or
  // the kernel's driver does and this user may not detach it (open_fails).
  Scenario(R"([{"driver": "ftdi", "serial": "5301", "description": ""},
               {"driver": "ftdi", "serial": "5302", "open_fails": true}])");
  const QString logs = Path(QStringLiteral("logs"));
  const ProcessRun flash =
      Run(processkit::Ztflash(), {QStringLiteral("flash"), QStringLiteral("--log-dir"), logs,
                                  QStringLiteral("--timeout"), QStringLiteral("3")});
  EXPECT_NE(flash.Exit, 0) << Said();
  EXPECT_FALSE(flash.Out.contains(QStringLiteral("flashed 1"))) << flash.Out.toStdString();
  const QStringList lines = processkit::LogLinesIn(logs);
  const QString failed = QStringLiteral("Библиотека FTDI не открыла прибор: ");
  const std::pair<int, const char*> reasons[] = {
      {5301, "unable to claim usb device. Make sure the default FTDI driver is not in use"},
      {5302, "inappropriate permissions on device!"}};
  for (const auto& [serial, reason] : reasons) {
    EXPECT_TRUE(lines.filter(Prefix(serial)).filter(failed + QLatin1String(reason)).size() >= 1)
        << serial << "\n"
        << lines.join(u'\n').toStdString();
  }
}

// Two chips with one serial: the real libftdi1 opens that serial's first chip for both runs, so
// one of them is flashed and the other cannot open its device. That tracker was not flashed: the
// command does not succeed.
TEST_F(UsbStackSlow, ZtflashFailsTheStatusWhenATrackerBesideOneWithItsSerialIsNotFlashed) {
  Scenario(R"([{"driver": "ftdi", "serial": "1"}, {"driver": "ftdi", "serial": "1"}])");
  const QString report = Path(QStringLiteral("report.csv"));
  const ProcessRun flash =
      Run(processkit::Ztflash(),
          {QStringLiteral("flash"), QStringLiteral("--json"), QStringLiteral("--report"), report});
  EXPECT_EQ(flash.Exit, 1) << Said();
  std::string exitStatus;
  for (const QString& line : flash.Out.split(u'\n', Qt::SkipEmptyParts)) {
    const auto j = nlohmann::json::parse(line.toStdString(), nullptr, false);
    if (j.is_object() && j.value("event", "") == "summary") exitStatus = j["exit_status"].dump();
  }
  EXPECT_EQ(exitStatus, "1") << flash.Out.toStdString();
  // The second open of the serial finds the chip taken, by the other's identification or run.
  std::multiset<QString> results;
  for (auto row : ReportRows(report)) results.insert(row["result_code"] + " " + row["result"]);
  EXPECT_EQ(results.count(QStringLiteral("0 flashed")), 1u) << Said();
  EXPECT_EQ(results.count(QStringLiteral("10 open failed")) +
                results.count(QStringLiteral("-2 not opened")),
            1u)
      << Said();
}

namespace {

// Milliseconds from `since` to the stamp of the first line of the daily log in `folder` that
// holds `serial`'s prefix and `text`; -1 while there is none.
qint64 MsToLine(const QString& folder, const QDateTime& since, const QString& serial,
                const QString& text) {
  for (const QString& line : processkit::LogLinesIn(folder)) {
    if (!line.contains(Prefix(serial) + text)) continue;
    const QDateTime stamp =
        QDateTime::fromString(line.mid(1, 23), QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"));
    return since.msecsTo(stamp);
  }
  return -1;
}

}  // namespace

// `ztflash flash --count` started with no tracker takes in the chips plugged in at run time on
// their udev events (it scans on nothing else), and flashes them. With a tracker that answers
// nothing left on the hub, one plugged in is taken in as well, and the silent one makes
// the status 1. (How long a silent tracker keeps others waiting is timed in the engine,
// workers.ScanSlow, and shown by the window, app.WindowSlow.)
TEST_F(UsbStackSlow, ZtflashCountTakesInChipsOnTheirUdevEventsBesideASilentTracker) {
  // A plug is told by udev alone, and udev replays no event to a monitor made later: each plug
  // waits for a line of a tracker of the scenario (`waitFor` of `sentinel`), which shows that
  // the first scan has run and the monitor listens.
  const auto plugWhileWatching = [&](const char* scenario, const char* sentinel,
                                     const QString& waitFor, const char* serial,
                                     const QStringList& options, const QString& logDir) {
    Scenario(scenario);
    QProcess& flash =
        Start(processkit::Ztflash(),
              QStringList{QStringLiteral("flash"), QStringLiteral("--log-dir"), logDir} + options);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return MsToLine(logDir, QDateTime::currentDateTime().addDays(-1), sentinel, waitFor) >= 0;
        },
        kRunTimeoutMs))
        << Said();
    const QDateTime plugged = QDateTime::currentDateTime();
    EXPECT_EQ(Ztemu({QStringLiteral("plug"),
                     QStringLiteral(R"({"driver": "ftdi", "serial": "%1"})").arg(serial)}),
              0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return MsToLine(logDir, plugged, serial, QStringLiteral("Прибор подключен")) >= 0; },
        kRunTimeoutMs))
        << Said();
    return &flash;
  };

  // Alone: beside a tracker that answers and that the command leaves alone (not named).
  const QString alone = Path(QStringLiteral("alone"));
  QProcess* first = plugWhileWatching(
      R"([{"driver": "qm", "serial": "9"}])", "9", QStringLiteral("Прибор подключен"), "6101",
      {QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--serial"),
       QStringLiteral("6101"), QStringLiteral("--serial"), QStringLiteral("6102")},
      alone);
  EXPECT_EQ(
      Ztemu({QStringLiteral("plug"), QStringLiteral(R"({"driver": "ftdi", "serial": "6102"})")}),
      0);
  const ProcessRun two = Finish(*first);
  EXPECT_EQ(two.Exit, 0) << Said();
  for (const char* serial : {"6101", "6102"}) {
    EXPECT_GE(MsToLine(alone, QDateTime::currentDateTime().addDays(-1), serial,
                       QStringLiteral("Прибор подключен")),
              0)
        << serial;
  }

  const QString beside = Path(QStringLiteral("beside"));
  QProcess* second = plugWhileWatching(
      R"([{"driver": "ftdi", "serial": "9999", "firmware": null, "bootloader": null,
           "cpu_id": null}])",
      "9999", QStringLiteral("("), "6201", {QStringLiteral("--count"), QStringLiteral("1")},
      beside);
  const ProcessRun one = Finish(*second);
  EXPECT_EQ(one.Exit, 1) << "the silent tracker was not flashed" << Said();
}

// `ztflash doctor` through the real stack: udev lists the emulated chips with their nodes, the
// real libftdi1 tells its version, reads the latency timer back over the chip's control request
// (the chip came up at its power-on 16 ms, the open set 2), and says in its own words why a chip
// another program holds does not open.
TEST_F(UsbStackSlow, DoctorSeesTheNodesTheLibraryAndTheLatencyThroughTheRealStack) {
  Scenario(R"([{"driver": "ftdi", "serial": "5401"},
               {"driver": "ftdi", "serial": "5402", "description": ""}])");
  const ProcessRun doctor =
      Run(processkit::Ztflash(), {QStringLiteral("doctor"), QStringLiteral("--json")});
  EXPECT_EQ(doctor.Exit, 1) << Said();  // the held chip fails the trackers' check
  std::map<std::string, nlohmann::json> checks;
  for (const QString& line : doctor.Out.split(u'\n', Qt::SkipEmptyParts)) {
    const auto j = nlohmann::json::parse(line.toStdString(), nullptr, false);
    if (j.is_object() && j.contains("check")) checks[j["check"].get<std::string>()] = j;
  }
  ASSERT_EQ(checks.size(), 8u) << doctor.Out.toStdString();

  std::set<std::string> serials;
  for (const auto& device : checks["device_access"]["devices"]) {
    EXPECT_TRUE(device.value("node", "").rfind("/dev/bus/usb/", 0) == 0) << device.dump();
    EXPECT_EQ(device.value("product_id", ""), "6001");
    EXPECT_EQ(device.value("product", ""), "Zemtrak");
    serials.insert(device.value("serial", ""));
  }
  EXPECT_EQ(serials, (std::set<std::string>{"5401", "5402"}));

  const auto& libraries = checks["libraries"]["libraries"];
  const auto libftdi = std::find_if(libraries.begin(), libraries.end(),
                                    [](const auto& l) { return l.value("path", "") == "libftdi"; });
  ASSERT_NE(libftdi, libraries.end()) << checks["libraries"].dump();
  EXPECT_TRUE(libftdi->value("loaded", false));
  EXPECT_FALSE(libftdi->value("version", "").empty());

  std::map<std::string, nlohmann::json> trackers;
  for (const auto& t : checks["trackers"]["trackers"]) trackers[t.value("serial", "")] = t;
  EXPECT_EQ(trackers["5401"].value("state", ""), "identified");
  EXPECT_EQ(trackers["5402"].value("state", ""), "not_opened");
  EXPECT_NE(trackers["5402"].value("reason", "").find("unable to claim usb device"),
            std::string::npos)
      << trackers["5402"].dump();
  const auto& latency = checks["latency"]["trackers"];
  ASSERT_EQ(latency.size(), 1u) << checks["latency"].dump();
  EXPECT_EQ(latency[0].value("latency_ms", 0), 2);
}
