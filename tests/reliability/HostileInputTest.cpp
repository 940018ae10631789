// Hostile input from the file system: firmware files that are no image files, settings files
// full of junk, a "Logs" that is a file, and a settings file that cannot be replaced. Each is
// refused with its line (or, where nothing is reported by design, shows no harm), nothing the
// user had is lost, and nothing hangs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "Tally.h"
#include "WorkerKit.h"
#include "firmware/FirmwareImageWriter.h"
#include "station/Windows1251Text.h"
#include "tests/support/LoaderKit.h"
#include "tests/support/WindowFixture.h"

namespace {

const QString kNoDevice = QStringLiteral("Прибор -------\t");
const QString kLoadFailed = kNoDevice + QStringLiteral("Ошибка загрузки прошивки");
// A refusal comes at once, and a FIFO must not be waited on: one that is opened for reading is
// let go only after kFifoReleaseMs, far beyond the time a refusal may take on a loaded machine.
constexpr qint64 kPromptMs = 10000;
constexpr int kFifoReleaseMs = 30000;

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
QByteArray Bytes(const std::vector<uint8_t>& v) {
  return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// A hostile firmware file: how to make it, and its name.
struct BadFile {
  std::string Name;
  std::function<bool(const QString& path)> Make;
};

// Header of the small image: size word, checksum, version length and text, date length and
// text. Every cut inside it is a broken file; so is every cut whose size word and checksum were
// made to match (the header then reaches past the end of the image).
std::vector<BadFile> BadFiles() {
  std::vector<BadFile> files;
  files.push_back({"a directory", [](const QString& p) { return QDir().mkdir(p); }});
  files.push_back({"a FIFO", [](const QString& p) {
                     return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0;
                   }});
  files.push_back({"0 bytes", [](const QString& p) { return WriteFile(p, {}); }});
  if (::geteuid() != 0) {
    // As root the file would be read all the same.
    files.push_back({"unreadable (mode 000)", [](const QString& p) {
                       return WriteFile(p, Bytes(SmallImage())) &&
                              QFile::setPermissions(p, QFileDevice::Permissions());
                     }});
  }
  const std::vector<uint8_t> image = SmallImage();
  const size_t header = image.size() - 1024;
  for (size_t cut = 0; cut < header; ++cut) {
    files.push_back({"cut at header byte " + std::to_string(cut), [image, cut](const QString& p) {
                       return WriteFile(p, Bytes({image.begin(), image.begin() + cut}));
                     }});
    if (cut < 4) continue;
    files.push_back(
        {"cut at header byte " + std::to_string(cut) + ", size and checksum made to match",
         [image, cut](const QString& p) {
           std::vector<uint8_t> part(image.begin(), image.begin() + cut);
           const uint32_t size = static_cast<uint32_t>(cut) | 0x80000000u;
           for (int i = 0; i < 4; ++i) part[i] = static_cast<uint8_t>(size >> (8 * i));
           if (part.size() >= 8) SealFirmwareImage(part);
           return WriteFile(p, Bytes(part));
         }});
  }
  files.push_back({"a body of 2 MiB + 1", [](const QString& p) {
                     return WriteFile(p, Bytes(BuildFirmwareImage(
                                             "ZTQM-9.20", std::nullopt,
                                             std::vector<uint8_t>(2 * 1024 * 1024 + 1, 0x11))));
                   }});
  return files;
}

}  // namespace

class HostileFileTest : public WindowTest {};

// Its cases that take seconds (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class HostileFileSlow : public HostileFileTest {};

// Each hostile file is refused both by the load button and by a flash: the load's line, the
// labels and the list of files as they were, the device never written, and at once.
TEST_F(HostileFileTest, FilesThatAreNoImagesAreRefusedAndNothingIsLost) {
  Tally loads("firmware files: refused by the load button");
  Tally flashes("firmware files: refused by a flash (result code 1)");
  if (::geteuid() == 0) std::printf("running as root: the unreadable file is not a case\n");
  ztemu::DeviceConfig config;
  config.Driver = ztemu::Driver::Ftdi;
  config.Serial = "9500";
  config.CpuId = kCpu256x512;
  const int id = ztemu::Plug(config);

  form = std::make_unique<MainWindow>(QStringList{QStringLiteral("externfirmware")});
  form->ExeDirPreset = dir.path() + u'/';
  form->show();
  ASSERT_TRUE(WaitForScan(30000));
  const std::optional<Tracker> dev = Record(9500);
  ASSERT_NE(dev, std::nullopt);

  // A good file first: what is shown then must survive every refusal.
  const QString good = dir.filePath(QStringLiteral("good.eraw"));
  ASSERT_TRUE(WriteFile(good, Bytes(SmallImage())));
  FileBox()->setEditText(good);
  Control<QPushButton>("btnFwLoad")->click();
  const QString version = Control<QLabel>("lblFileVer")->text();
  const QString date = Control<QLabel>("lblFirmwDate")->text();
  ASSERT_EQ(version, QStringLiteral("ZTQM-9.20"));
  ASSERT_EQ(FileBox()->count(), 1);

  int index = 0;
  for (const BadFile& bad : BadFiles()) {
    SCOPED_TRACE(bad.Name);
    const QString path = dir.filePath(QStringLiteral("bad%1.eraw").arg(index++));
    ASSERT_TRUE(bad.Make(path));
    // Should the program open the FIFO for reading, this writer lets it go after
    // kFifoReleaseMs; once the file's load and flash are over it goes at once.
    std::thread release;
    std::mutex releaseLock;
    std::condition_variable releaseNow;
    bool done = false;
    if (bad.Name == "a FIFO") {
      release = std::thread([&, path] {
        std::unique_lock<std::mutex> lock(releaseLock);
        if (releaseNow.wait_for(lock, std::chrono::milliseconds(kFifoReleaseMs),
                                [&] { return done; }))
          return;
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      });
    }

    FileBox()->setEditText(path);
    QElapsedTimer clock;
    clock.start();
    Control<QPushButton>("btnFwLoad")->click();
    const qint64 loadMs = clock.elapsed();
    const qint64 lines = form->Log().LineCount();
    const bool refused =
        form->Log().LineText(lines - 1) == kLoadFailed && form->Log().LineColour(lines - 1) == kRed;
    if (loadMs >= kPromptMs) {
      loads.Hang();
    } else {
      loads.MustRefuse(refused);
    }
    EXPECT_TRUE(refused) << form->Log().LineText(lines - 1).toStdString();
    EXPECT_LT(loadMs, kPromptMs);
    EXPECT_EQ(Control<QLabel>("lblFileVer")->text(), version);
    EXPECT_EQ(Control<QLabel>("lblFirmwDate")->text(), date);
    EXPECT_EQ(FileBox()->count(), 1);

    // A flash reads the same file for its own run and stops there.
    ztemu::ClearLogs();
    FlashButton(dev)->click();
    const bool ended = WaitForFlashes(kFifoReleaseMs + 20000);
    const bool failed = Status(dev) == QStringLiteral("Ошибка 1 при обновлении прошивки");
    if (!ended) {
      flashes.Hang();
    } else {
      flashes.MustFail(failed && !ShowsSuccess(dev));
    }
    EXPECT_TRUE(failed) << Status(dev).toStdString();
    EXPECT_TRUE(ztemu::Requests(id).empty()) << "the device was written to";
    {
      std::lock_guard<std::mutex> lock(releaseLock);
      done = true;
    }
    releaseNow.notify_one();
    if (release.joinable()) release.join();
  }

  // Nothing lost: the good file loads as before.
  FileBox()->setEditText(good);
  Control<QPushButton>("btnFwLoad")->click();
  EXPECT_EQ(form->Log().LineText(form->Log().LineCount() - 1),
            kNoDevice + QStringLiteral("Дата компиляции \"%1\"").arg(date));
}

// Settings files that no program would write: the window still starts and closes, reads what
// makes sense, and on closing keeps every line it did not understand.
TEST_F(HostileFileSlow, JunkSettingsFilesAreReadAsFarAsTheyGoAndKept) {
  Tally tally("settings files: junk, enormous lines, missing or duplicated sections");
  std::mt19937 random(7);
  QByteArray junk(64 * 1024, '\0');
  // Line breaks stay bare: the file's first break sets the line end that is written back.
  for (char& c : junk) {
    c = static_cast<char>(random());
    if (c == '\r') c = '\n';
  }
  const QByteArray marker = "\n[KEEP]\nmine=1\n";
  const QByteArray longLine = QByteArray(4 * 1024 * 1024, 'x');
  const QByteArray tail = QByteArray(17 * 1024 * 1024, ';');
  struct Case {
    const char* Name;
    QByteArray Text;
    int AutoFlash;        // the automatic flashing option as the file sets it; -1: unchecked
    QByteArray Survives;  // besides the marker section, this must be in the saved file
  };
  const QByteArray placement = "\n[COMMON]\nMainForm=20,20,700,500,1,150,0,0\n";
  // A file that is not valid UTF-8 was written by the older program in Windows-1251: it is read
  // as such and saved as UTF-8, so what is kept of the junk is the junk in UTF-8.
  const QByteArray junkSaved = FromWindows1251(junk).toUtf8();
  const std::vector<Case> cases = {
      {"binary junk", junk + marker, 0, junkSaved},
      {"binary junk around the section", junk + placement + junk + marker, 1, junkSaved},
      {"a line of 4 MiB", placement + "x=" + longLine + marker, 1, "x=" + longLine},
      {"a value of 4 MiB", "[COMMON]\nMainForm=20,20,700,500,1,150,0," + longLine + marker, 0, {}},
      {"no sections at all", "MainForm=20,20,700,500,0,150,0,0\nLastFile=x" + marker, 0,
       "MainForm=20,20,700,500,0,150,0,0\nLastFile=x"},
      {"FILES only", "[FILES]\n0=/nowhere/a.eraw\n1=\n2=/nowhere/b.eraw" + marker, 0,
       "2=/nowhere/b.eraw"},
      {"COMMON twice: the first one counts",
       placement + "[common]\nMainForm=30,30,900,900,0,1,1,1" + marker, 1,
       "[common]\nMainForm=30,30,900,900,0,1,1,1"},
      {"numbers beyond int",
       "[COMMON]\nMainForm=99999999999999999999,-99999999999999999999,4294967296,-1,5,"
       "99999999999,7,8" +
           marker,
       -1,
       {}},
      {"a file of 17 MiB", placement + marker + tail, 1, tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString ini = dir.filePath(QStringLiteral("ZTDEZezazo.ini"));
    ASSERT_TRUE(WriteFile(ini, c.Text));
    form = std::make_unique<MainWindow>(QStringList());
    form->ExeDirPreset = dir.path() + u'/';
    form->show();
    ASSERT_TRUE(WaitForScan(30000));
    // The start-up went through: the built-in image was loaded after the settings were read.
    bool loaded = false;
    for (qint64 i = 0; i < form->Log().LineCount(); ++i)
      loaded |= form->Log().LineText(i).startsWith(kNoDevice + QStringLiteral("Дата компиляции"));
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(form->isVisible());
    if (c.AutoFlash >= 0) {
      EXPECT_EQ(Control<QCheckBox>("cbAutoWrite")->isChecked(), c.AutoFlash == 1);
    }
    form->close();
    form.reset();
    const QByteArray saved = ReadFile(ini);
    const bool kept = saved.contains("[KEEP]\nmine=1") && saved.contains(c.Survives);
    tally.MustRefuse(kept);
    EXPECT_TRUE(kept) << "the saved file lost what the program did not understand (" << saved.size()
                      << " bytes saved of " << c.Text.size() << ")";
  }
}

// "Logs" beside the executable is a file: the log file cannot be written, which costs nothing
// but the file (every line is in the pane), and the file named Logs stays as it was.
TEST_F(HostileFileSlow, ALogsThatIsAFileCostsOnlyTheLogFile) {
  Tally tally("a Logs that is a regular file");
  const QString logs = dir.filePath(QStringLiteral("Logs"));
  ASSERT_TRUE(WriteFile(logs, "not a directory\n"));
  ASSERT_TRUE(WriteFile(dir.filePath(QStringLiteral("ZTDEZezazo.ini")),
                        "[COMMON]\nMainForm=20,20,700,500,0,150,1,0\n"));
  ztemu::DeviceConfig config;
  config.Driver = ztemu::Driver::Qm;
  config.Serial = "9600";
  config.CpuId = kCpu256x512;
  ztemu::Plug(config);
  Open({}, false);
  ASSERT_TRUE(Control<QCheckBox>("cbWritelogToFile")->isChecked());
  ASSERT_TRUE(WaitForScan(30000));
  const std::optional<Tracker> dev = Record(9600);
  ASSERT_NE(dev, std::nullopt);
  FlashButton(dev)->click();
  ASSERT_TRUE(WaitForFlashes(30000));
  const bool fine = Status(dev) == kFlashDoneStatus && ShownLines(9600).size() > 5 &&
                    ReadFile(logs) == "not a directory\n";
  tally.MustRefuse(fine);
  EXPECT_EQ(Status(dev), kFlashDoneStatus);
  EXPECT_EQ(ReadFile(logs), "not a directory\n");
  EXPECT_TRUE(QFileInfo(logs).isFile());
}

// The settings file cannot be replaced (it is a directory, which stops root as well as anyone;
// a read-only directory would not stop root): the program says so, in the log and on stderr,
// and still shuts down and exits 0.
TEST_F(HostileFileSlow, ASettingsFileThatCannotBeWrittenIsReportedAndShutdownCompletes) {
  Tally tally("settings save refused (ZTDEZezazo.ini is a directory)");
  processkit::LoaderKit kit(dir.path());
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("ZTDEZezazo.ini")));
  QProcess& process = kit.Start();
  // SIGTERM before the window runs would kill the program rather than close it.
  ASSERT_TRUE(kit.WaitUntilAnswering(60000));
  process.terminate();
  const bool ended = process.waitForFinished(20000);
  if (!ended) process.kill();
  const processkit::Output run = kit.Finish(process);
  const bool reported = run.Err.contains("Cannot save the settings");
  if (!ended) {
    tally.Hang();
  } else {
    tally.MustRefuse(reported && run.Exit == 0);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(run.Exit, 0) << "-1: it did not end normally";
  EXPECT_TRUE(reported) << run.Err.toStdString();
  EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("ZTDEZezazo.ini"))).isDir());

  // In the window, the refusal is a red line of its own.
  Open({}, false);
  ASSERT_TRUE(WaitForScan(30000));
  form->close();
  const qint64 last = form->Log().LineCount() - 1;
  EXPECT_TRUE(form->Log().LineText(last).startsWith(
      QStringLiteral("Прибор -------\tНе удалось сохранить настройки: ")))
      << form->Log().LineText(last).toStdString();
  EXPECT_EQ(form->Log().LineColour(last), kRed);
}
