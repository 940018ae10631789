// `ztflash doctor` against the emulated bench: each check's warn or fail path from a small
// fixture (a bench without one library, a library that does not load, a tracker whose open
// fails, an FTDI device another program holds, a folder that cannot be written, the lock of a
// running `ztflash --watch`), and a healthy bench with no check failed. The pause is measured
// and may warn; no case asserts a time.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "ZtflashKit.h"

namespace {

#ifdef _WIN32
constexpr char kFtdiFile[] = "ftd2xx.dll";
const char* const kQmFiles[] = {"ZTUSB.dll", "ztemubench.dll"};
#else
constexpr char kFtdiFile[] = "libftd2xx.so";
const char* const kQmFiles[] = {"libZTUSB.so", "libztemubench.so"};
#endif

const char* const kCheckNames[] = {"libraries", "device_access", "trackers", "latency",
                                   "pause",     "places",        "lock",     "system"};

// The checks of a `--json` run, by name; each line must be a JSON object.
std::map<std::string, QJsonObject> Checks(const QByteArray& out) {
  std::map<std::string, QJsonObject> checks;
  for (const QByteArray& line : out.split('\n')) {
    if (line.isEmpty()) continue;
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    EXPECT_TRUE(doc.isObject()) << "not a JSON line: " << line.toStdString();
    checks[doc.object().value("check").toString().toStdString()] = doc.object();
  }
  return checks;
}

std::string VerdictOf(const std::map<std::string, QJsonObject>& checks, const char* name) {
  const auto it = checks.find(name);
  return it == checks.end() ? "missing" : it->second.value("verdict").toString().toStdString();
}

// The entries of a check's list field whose `key` is `value`.
QJsonObject EntryWith(const QJsonObject& check, const char* list, const char* key,
                      const QString& value) {
  for (const QJsonValue& entry : check.value(list).toArray()) {
    if (entry.toObject().value(key).toString() == value) return entry.toObject();
  }
  return {};
}

}  // namespace

class ZtflashDoctorTest : public ZtflashTest {
 protected:
  // A folder with only the maker's emulated library (and, named, a file in the FTDI library's
  // place).
  QString QmOnlyFolder(const QByteArray& ftdiFileBytes = {}) {
    const QString folder = Path("libs");
    EXPECT_TRUE(QDir().mkpath(folder));
    for (const char* file : kQmFiles) {
      EXPECT_TRUE(
          QFile::copy(QDir(processkit::EmulatorDir()).filePath(file), QDir(folder).filePath(file)))
          << file;
    }
    if (!ftdiFileBytes.isEmpty()) {
      EXPECT_TRUE(processkit::WriteFile(QDir(folder).filePath(kFtdiFile), ftdiFileBytes));
    }
    return folder;
  }

  std::map<std::string, QJsonObject> Doctor(const QStringList& more, int expectedExit) {
    const RunOutput run = Run(QStringList{"doctor", "--json"} + more);
    EXPECT_EQ(run.Exit, expectedExit) << run.Out.toStdString() << run.Err.toStdString();
    std::map<std::string, QJsonObject> checks = Checks(run.Out);
    for (const char* name : kCheckNames) EXPECT_TRUE(checks.count(name)) << name;
    // A measured figure may warn; it never fails.
    EXPECT_NE(VerdictOf(checks, "pause"), "fail");
    return checks;
  }
};

// Every tracker identified and nothing on it changed; the libraries' folder, versions and the
// system as found; no check failed. Under Wine this is ztflash.exe reporting the code page, the
// timer and the libraries' folders.
TEST_F(ZtflashDoctorTest, AHealthyBenchFailsNoCheckAndSaysWhatItFound) {
  const QString flash = Path("boot.flash");
  Bench("[" + Dev("ftdi", 1001, "\"flash_file\": \"" + flash.toStdString() + "\"") + ", " +
        Dev("ftdi", 1002, R"("mode": "app", "firmware": "ZTQM-9.10", "after_restart": "boot")") +
        ", " + Dev("qm", "0042", R"("bootloader": "ZTQM-1.07", "cpu_id": "0x26013F38")") + "]");
  const auto checks = Doctor({}, 0);
  for (const auto& [name, check] : checks) {
    EXPECT_NE(check.value("verdict").toString(), "fail") << name;
  }

  const QJsonObject libraries = checks.at("libraries");
  const QJsonObject d2xx = EntryWith(libraries, "libraries", "path", "d2xx");
  EXPECT_TRUE(d2xx.value("loaded").toBool());
#ifdef _WIN32
  // Windows takes driver libraries from the program's own folder, where the tests put them.
  const QString libraryFolder = QFileInfo(program).absolutePath();
#else
  const QString libraryFolder = processkit::EmulatorDir();
#endif
  EXPECT_EQ(QDir(d2xx.value("folder").toString()), QDir(libraryFolder));
  EXPECT_EQ(d2xx.value("version").toString(), "1.04.27");  // FT_GetLibraryVersion's 0x00010427
  EXPECT_TRUE(EntryWith(libraries, "libraries", "path", "qm").value("loaded").toBool());

  const QJsonObject trackers = checks.at("trackers");
  EXPECT_EQ(VerdictOf(checks, "trackers"), "ok");
  const QJsonObject boot = EntryWith(trackers, "trackers", "serial", "1001");
  EXPECT_EQ(boot.value("mode").toString(), "boot");
  EXPECT_EQ(boot.value("bootloader").toString(), "ZTQM-1.05");
  EXPECT_EQ(boot.value("processor_id").toString(), "0x26013F37");
  const QJsonObject app = EntryWith(trackers, "trackers", "serial", "1002");
  EXPECT_EQ(app.value("mode").toString(), "app");
  EXPECT_EQ(app.value("firmware").toString(), "ZTQM-9.10");
  const QJsonObject qm = EntryWith(trackers, "trackers", "serial", "0042");
  EXPECT_EQ(qm.value("library").toString(), "qm");
  EXPECT_EQ(qm.value("bootloader").toString(), "ZTQM-1.07");
  EXPECT_EQ(qm.value("processor_id").toString(), "0x26013F38");

  // The latency timer as the open set it, on both FTDI trackers.
  const QJsonObject latency = checks.at("latency");
  EXPECT_EQ(VerdictOf(checks, "latency"), "ok");
  EXPECT_EQ(latency.value("trackers").toArray().size(), 2);
  EXPECT_EQ(EntryWith(latency, "trackers", "serial", "1001").value("latency_ms").toInt(), 2);

  // Opened and identified, never erased or written: the flash file was never made.
  EXPECT_FALSE(QFile::exists(flash));
  // The lock was free, and taken only while the trackers were looked at.
  EXPECT_EQ(VerdictOf(checks, "lock"), "ok");
  EXPECT_EQ(checks.at("lock").value("state").toString(), "free");

  const QJsonObject pause = checks.at("pause");
  EXPECT_FALSE(pause.value("timer").toString().isEmpty());
  EXPECT_EQ(pause.value("pauses").toInt(), 300);
  const QJsonObject system = checks.at("system");
#ifdef _WIN32
  EXPECT_EQ(system.value("system").toString(), "Windows");
  EXPECT_EQ(system.value("code_page").toInt(), 65001);  // the manifest's UTF-8
  EXPECT_TRUE(system.value("distribution").toString().startsWith("Wine"));
  EXPECT_TRUE(pause.value("timer").toString().contains("Wine"));
  EXPECT_EQ(VerdictOf(checks, "device_access"), "ok");  // nothing to check on Windows
#else
  EXPECT_EQ(system.value("system").toString(), "Linux");
  EXPECT_FALSE(system.value("version").toString().isEmpty());
#endif
  EXPECT_TRUE(system.value("device_changes_started").toBool());

  // The same checks as text: one block a check and a summary.
  const RunOutput text = Run({"doctor"});
  EXPECT_EQ(text.Exit, 0);
  EXPECT_TRUE(text.Out.contains("8 checks: ")) << text.Out.toStdString();
  EXPECT_TRUE(text.Out.contains("ftdi 1001  boot  firmware ZTQM-9.12  bootloader ZTQM-1.05"))
      << text.Out.toStdString();
}

// The libraries: one missing warns (its trackers will not be seen); one whose file is there but
// does not load fails, with the loader's reason.
TEST_F(ZtflashDoctorTest, AMissingLibraryWarnsAndOneThatDoesNotLoadFails) {
  Bench("[" + Dev("qm", 2001) + "]");
  LibrariesFrom(QmOnlyFolder());
  // The vendor's FTDI library alone: auto would take a libftdi1 installed on the system.
  auto checks = Doctor({"--ftdi-driver", "d2xx"}, 0);
  EXPECT_EQ(VerdictOf(checks, "libraries"), "warn");
  QJsonObject d2xx = EntryWith(checks.at("libraries"), "libraries", "path", "d2xx");
  EXPECT_FALSE(d2xx.value("loaded").toBool());
  bool searchedThere = false;
  for (const QJsonValue& folder : d2xx.value("searched").toArray()) {
    searchedThere = searchedThere || QDir(folder.toString()) == QDir(Path("libs"));
  }
  EXPECT_TRUE(searchedThere) << "the folders searched do not name the library folder";
  EXPECT_EQ(VerdictOf(checks, "trackers"), "ok");

  QDir(Path("libs")).removeRecursively();
  LibrariesFrom(QmOnlyFolder("this is no library"));
  checks = Doctor({"--ftdi-driver", "d2xx"}, 1);
  EXPECT_EQ(VerdictOf(checks, "libraries"), "fail");
  d2xx = EntryWith(checks.at("libraries"), "libraries", "path", "d2xx");
  EXPECT_FALSE(d2xx.value("reason").toString().isEmpty());
  EXPECT_EQ(QFileInfo(d2xx.value("file").toString()),
            QFileInfo(QDir(Path("libs")).filePath(kFtdiFile)));
}

// The trackers: one whose open fails fails the check under its serial with the library's
// reason; an FTDI device another program holds is named as such and only warns.
TEST_F(ZtflashDoctorTest, ATrackerThatDoesNotOpenFailsAndAHeldDeviceWarns) {
  Bench("[" + Dev("ftdi", 3001, R"("open_fails": true)") + ", " + Dev("ftdi", 3002) + "]");
  auto checks = Doctor({}, 1);
  EXPECT_EQ(VerdictOf(checks, "trackers"), "fail");
  const QJsonObject failed = EntryWith(checks.at("trackers"), "trackers", "serial", "3001");
  EXPECT_EQ(failed.value("state").toString(), "not_opened");
  EXPECT_TRUE(failed.value("reason").toString().contains("FT_DEVICE_NOT_OPENED"))
      << failed.value("reason").toString().toStdString();
  EXPECT_EQ(
      EntryWith(checks.at("trackers"), "trackers", "serial", "3002").value("state").toString(),
      "identified");

  Bench("[" + Dev("ftdi", "HELD", R"("description": "")") + ", " + Dev("qm", 3003) + "]");
  checks = Doctor({}, 0);
  EXPECT_EQ(VerdictOf(checks, "trackers"), "warn");
  const QJsonObject held = EntryWith(checks.at("trackers"), "trackers", "state", "held");
  EXPECT_EQ(held.value("library").toString(), "ftdi");
  EXPECT_EQ(
      EntryWith(checks.at("trackers"), "trackers", "serial", "3003").value("state").toString(),
      "identified");
}

// The places: a log folder under a plain file and a report in a folder that is not there fail,
// named, and nothing is made.
TEST_F(ZtflashDoctorTest, APlaceThatCannotBeWrittenFails) {
  Bench("[]");
  ASSERT_TRUE(processkit::WriteFile(Path("plain-file"), "x"));
  const auto checks =
      Doctor({"--log-dir", Path("plain-file"), "--report", Path("no/such/dir/r.csv")}, 1);
  EXPECT_EQ(VerdictOf(checks, "places"), "fail");
  const QJsonObject logs = EntryWith(checks.at("places"), "places", "place", "logs");
  EXPECT_TRUE(logs.value("named").toBool());
  EXPECT_FALSE(logs.value("problem").toString().isEmpty());
  const QJsonObject report = EntryWith(checks.at("places"), "places", "place", "report");
  EXPECT_FALSE(report.value("problem").toString().isEmpty());
  EXPECT_FALSE(QFile::exists(Path("no")));

  // A report that can be made is not made by the look.
  const auto good = Doctor({"--report", Path("r.csv")}, 0);
  EXPECT_TRUE(EntryWith(good.at("places"), "places", "place", "report")
                  .value("problem")
                  .toString()
                  .isEmpty());
  EXPECT_FALSE(QFile::exists(Path("r.csv")));
}

// The lock: while `ztflash flash --watch` runs, doctor says which process holds it and leaves
// the trackers alone; the checks that need no tracker still run.
TEST_F(ZtflashDoctorTest, TheLockOfARunningWatchIsNamedAndTheTrackersLeftAlone) {
  Bench("[" + Dev("qm", 4001, R"("mode": "app", "restart_answer": null)") + "]");
  QProcess* watch = Start({"flash", "--watch"});
  QByteArray watched;
  // The first scan's restart request, answered with silence: the watch holds the lock by then.
  ASSERT_TRUE(WaitForOutput(watch, watched, "4001")) << watched.toStdString();
  const auto checks = Doctor({}, 0);
  EXPECT_EQ(VerdictOf(checks, "lock"), "warn");
  const QJsonObject lock = checks.at("lock");
  EXPECT_EQ(lock.value("state").toString(), "held");
  EXPECT_EQ(lock.value("holder").toString(), "ztflash");
#ifdef _WIN32
  EXPECT_TRUE(lock.value("holder_pid").isNull());  // a named mutex keeps no process id
#else
  EXPECT_EQ(lock.value("holder_pid").toInteger(), watch->processId());
#endif
  EXPECT_EQ(VerdictOf(checks, "trackers"), "warn");
  EXPECT_FALSE(checks.at("trackers").value("looked_at").toBool());
  EXPECT_EQ(checks.at("trackers").value("trackers").toArray().size(), 0);
  EXPECT_EQ(VerdictOf(checks, "libraries"), "ok");
  EXPECT_EQ(VerdictOf(checks, "places"), "ok");
}
