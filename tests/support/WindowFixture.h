// The window's tests: the real main window, offscreen, against the emulated bench that the
// window's own library loading finds. Each test gets a fresh bench, its own directory for the
// settings and log files and a desktop of 1920 x 1080; it reaches the window's controls by their
// object names (app/MainWindow.h, app/DevicePanel.h) and reads what a user sees of each device.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLocalSocket>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/DevicePanel.h"
#include "app/LogPane.h"
#include "app/MainWindow.h"
#include "emulator/EmuControl.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FirmwareImageWriter.h"
#include "station/InstanceLock.h"
#include "tests/support/BenchPlug.h"
#include "tests/support/FlashFacts.h"
#include "tests/support/LogColours.h"
#include "tests/support/WaitUntil.h"

// A successful flash, in a panel's status line and in the log.
inline const QString kFlashDoneStatus = QStringLiteral("Обновление прошивки завершено успешно");
inline const QString kFlashDoneLine = QStringLiteral("Прошивка завершена успешно");

// The device prefix of a log line: the serial text as its library lists it, right-aligned in 7
// places; a line of no device (serial 0) has hyphens.
inline QString Prefix(const QString& serialText) {
  return serialText.isEmpty() || serialText == u"0"
             ? QStringLiteral("Прибор -------\t")
             : QStringLiteral("Прибор %1\t").arg(serialText, 7);
}
inline QString Prefix(int32_t serial) {
  return Prefix(serial == 0 ? QString() : QString::number(serial));
}

// The image built into the program, from its resources.
inline std::vector<uint8_t> ProgramImage() {
  QFile resource(QStringLiteral(":/RC_DATA/FRMV"));
  if (!resource.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = resource.readAll();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// What the whole flash of a tracker holds after a good run of the built-in image, from the
// facts of tests/support/FlashFacts.h (its flash blank before the run).
inline std::vector<uint8_t> FlashAfterBuiltinImage(uint32_t processorId = flashfacts::kCpu512K) {
  return flashfacts::FlashAfterRun(processorId, flashfacts::BuiltinBody(ProgramImage()));
}

// Whether the window of a program whose runtime directory is `runtimeDir` answers a second
// start's request to come forward: its event loop runs, and with it the handler that turns
// SIGTERM into a close (installed before the window is made). Before that, SIGTERM would simply
// kill it.
inline bool InstanceAnswers(const QString& runtimeDir) {
  QLocalSocket socket;
  socket.connectToServer(runtimeDir + QStringLiteral("/") + QLatin1String(kInstanceMutexName));
  if (!socket.waitForConnected(1000)) return false;
  socket.write("RESTORE\n");
  if (!socket.waitForBytesWritten(1000)) return false;
  QByteArray answer;
  while (!answer.contains('\n') && socket.waitForReadyRead(1000)) answer += socket.readAll();
  return answer == "OK\n";
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ztemu::Reset();
    ASSERT_TRUE(dir.isValid());
  }
  void TearDown() override {
    form.reset();
    ztemu::Reset();
  }

  static int Plug(ztemu::Driver driver, const std::string& serial,
                  const std::function<void(ztemu::DeviceConfig&)>& change = {}) {
    return PlugBenchDevice(driver, serial, change);
  }

  // Creates and shows the window (which reads the settings); `autoFlash`, when given, sets the
  // automatic flashing box over the settings before the first scan, which runs only once the
  // test lets events through.
  MainWindow& Open(const QStringList& args = {}, std::optional<bool> autoFlash = std::nullopt) {
    form = std::make_unique<MainWindow>(args);
    form->ExeDirPreset = exeDir.isEmpty() ? dir.path() + u'/' : exeDir;
    form->SettingsDesktop = QRect(0, 0, 1920, 1080);
    form->show();
    if (autoFlash.has_value()) Control<QCheckBox>("cbAutoWrite")->setChecked(*autoFlash);
    return *form;
  }
  // Destroys the window, which saves the settings.
  void Close() { form.reset(); }

  // A control of the window by its object name; null, and a failure, when there is none.
  template <class Widget>
  Widget* Control(const char* name) const {
    Widget* control = form->findChild<Widget*>(QLatin1String(name));
    EXPECT_NE(control, nullptr) << "the window has no control " << name;
    return control;
  }
  // A control of a device's panel by its object name; null, and a failure, when there is none.
  template <class Widget>
  Widget* PanelControl(const std::optional<Tracker>& dev, const char* name) const {
    QGroupBox* box = PanelBox(dev);
    Widget* control = box != nullptr ? box->findChild<Widget*>(QLatin1String(name)) : nullptr;
    EXPECT_NE(control, nullptr) << "the panel has no control " << name;
    return control;
  }
  // The group box of a device's panel; null, and a failure, when the device has no panel.
  QGroupBox* PanelBox(const std::optional<Tracker>& dev) const {
    const DevicePanel* panel = dev ? form->PanelOf(*dev) : nullptr;
    EXPECT_NE(panel, nullptr) << "the device has no panel";
    return panel != nullptr ? panel->Box() : nullptr;
  }
  QComboBox* FileBox() const { return Control<QComboBox>("edFWFile"); }
  QPushButton* FlashButton(const std::optional<Tracker>& dev) const {
    return PanelControl<QPushButton>(dev, "btnFlash");
  }
  QString Status(const std::optional<Tracker>& dev) const {
    return PanelControl<QLabel>(dev, "lblMessage")->text();
  }
  QColor StatusColour(const std::optional<Tracker>& dev) const {
    return PanelControl<QLabel>(dev, "lblMessage")->palette().color(QPalette::WindowText);
  }

  // Lets the first scan (or the one after a notification) run and be taken in.
  bool WaitForScan(int timeoutMs = 20000) {
    // The scan timer stops when it fires; the scan it starts is over when the poller says so,
    // and its new devices are in when none is being identified any more (each is taken in when
    // its own identification ends, which may be after its scan's end).
    return WaitUntil(
        [&] {
          return !form->Poller.ScanPending() && !form->Poller.Scanning() &&
                 form->Poller.Identifying().empty();
        },
        timeoutMs);
  }

  // Writes an image of eight 512-byte parts (one sector of the default processor) into the
  // test's directory and returns its path: a window given it flashes in a fraction of the time
  // that the 128 KiB built-in image takes, for tests about what a run shows, not what it writes.
  QString SmallImageFile() const {
    std::vector<uint8_t> body(8 * 512);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7 + 1);
    const std::vector<uint8_t> image = BuildFirmwareImage("ZTQM-9.20", std::nullopt, body);
    const QString path = dir.filePath(QStringLiteral("small.eraw"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    return path;
  }

  // The tracker of the device list with that serial number; none when it has none.
  std::optional<Tracker> Record(int32_t serial) const {
    for (const Tracker& dev : form->Poller.Devices())
      if (dev.SerialNumber() == serial) return dev;
    return std::nullopt;
  }
  // A library's tracker by its serial text; none when it has none.
  std::optional<Tracker> Record(DriverKind driver, const std::string& serialText) const {
    for (const Tracker& dev : form->Poller.Devices())
      if (dev.Driver() == driver && dev.SerialText() == serialText) return dev;
    return std::nullopt;
  }

  bool Flashing() const {
    for (const Tracker& dev : form->Poller.Devices())
      if (form->Poller.Flashing(dev)) return true;
    return false;
  }

  // Waits until no flash runs and every end-of-run handler has been taken in.
  bool WaitForFlashes(int timeoutMs = 60000) {
    return WaitUntil([&] { return !Flashing(); }, timeoutMs);
  }

  QStringList Lines() const {
    QStringList lines;
    for (qint64 i = 0; i < form->Log().LineCount(); ++i) lines << form->Log().LineText(i);
    return lines;
  }

  // Index of the first line at or after `from` equal to `line`; -1 when none.
  int Find(const QString& line, int from = 0) const {
    const QStringList lines = Lines();
    return static_cast<int>(lines.indexOf(line, from));
  }

  // Index of the first line of `run` when its lines stand one after another in the log; -1
  // when they do not.
  int FindRun(const QStringList& run) const {
    const QStringList lines = Lines();
    for (int i = 0; i + run.size() <= lines.size(); ++i) {
      if (lines.mid(i, run.size()) == run) return i;
    }
    return -1;
  }

  // The lines that carry the prefix of `serial`, in order.
  QStringList DeviceLines(const QString& serialText) const {
    QStringList lines;
    for (const QString& line : Lines())
      if (line.startsWith(Prefix(serialText))) lines << line;
    return lines;
  }
  QStringList DeviceLines(int32_t serial) const { return DeviceLines(QString::number(serial)); }

  QColor LineColour(int index) const { return form->Log().LineColour(index); }

  // The log lines of one device (its prefix stripped) with their colours.
  struct ShownLine {
    QString Text;
    QColor Colour;
  };
  std::vector<ShownLine> ShownLines(int32_t serial) const {
    const QString prefix = Prefix(serial);
    std::vector<ShownLine> lines;
    for (qint64 i = 0; i < form->Log().LineCount(); ++i) {
      const QString text = form->Log().LineText(i);
      if (text.startsWith(prefix))
        lines.push_back({text.mid(prefix.size()), form->Log().LineColour(i)});
    }
    return lines;
  }
  // The window told the user that the device's flash succeeded: a green status, the success
  // status text, or the success line (or any green line) in the log.
  bool ShowsSuccess(const std::optional<Tracker>& dev) const {
    if (Status(dev) == kFlashDoneStatus || StatusColour(dev) == kGreen) return true;
    for (const ShownLine& line : ShownLines(dev ? dev->SerialNumber() : -1)) {
      if (line.Text.endsWith(kFlashDoneLine) || line.Colour == kGreen) return true;
    }
    return false;
  }

  QString Path(const QString& name) const { return dir.filePath(name); }
  void WriteTestFile(const QString& name, const QByteArray& bytes) const {
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  QByteArray ReadTestFile(const QString& name) const {
    QFile file(Path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  QTemporaryDir dir;
  QString exeDir;  // when set, used in place of the test's directory (ending in '/')
  std::unique_ptr<MainWindow> form;
};
