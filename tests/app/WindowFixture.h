// Window tests: the real main window, offscreen, against the emulated bench that the window's own
// library loading finds. Each test gets a fresh bench and its own directory for the settings and
// log files.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include <QFile>
#include <vector>

#include "app/DevicePanel.h"
#include "app/LogPane.h"
#include "app/MainWindow.h"
#include "emulator/EmuControl.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FirmwareImageWriter.h"
#include "tests/support/FlashFacts.h"
#include "tests/support/WaitUntil.h"

const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);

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

// The image built into the program.
inline std::vector<uint8_t> BuiltinImage() {
  QFile resource(QStringLiteral(":/RC_DATA/FRMV"));
  if (!resource.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = resource.readAll();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// What the whole flash of a tracker holds after a good run of the built-in image, from the
// facts of tests/support/FlashFacts.h (its flash blank before the run).
inline std::vector<uint8_t> FlashAfterBuiltinImage(uint32_t processorId = flashfacts::kCpu512K) {
  return flashfacts::FlashAfterRun(processorId, flashfacts::BuiltinBody(BuiltinImage()));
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
    ztemu::DeviceConfig config;
    config.Driver = driver;
    config.Serial = serial;
    if (change) change(config);
    return ztemu::Plug(config);
  }

  // Creates and shows the window; `autoFlash` ticks cbAutoWrite before the first scan, which
  // runs only once the test lets events through.
  MainWindow& Open(const QStringList& args = {}, bool autoFlash = false) {
    form = std::make_unique<MainWindow>(args);
    form->ExeDirPreset = dir.path() + u'/';
    form->show();
    form->cbAutoWrite->setChecked(autoFlash);
    return *form;
  }

  // Lets the first scan (or the one after a notification) run and be taken in.
  bool WaitForScan(int timeoutMs = 20000) {
    // The scan timer stops when it fires; the scan it starts is over when the poller says so.
    return WaitUntil([&] { return !form->Poller.ScanPending() && !form->Poller.Scanning(); },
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

  DevEntry* Record(int32_t serial) const {
    for (DevEntry* dev : form->Poller.Devices())
      if (dev->Serial == serial) return dev;
    return nullptr;
  }
  // The record of a library's tracker by its serial text; null when it has none.
  DevEntry* Record(DriverKind driver, const std::string& serialText) const {
    for (DevEntry* dev : form->Poller.Devices())
      if (dev->Driver == driver && dev->SerialText == serialText) return dev;
    return nullptr;
  }

  bool Flashing() const {
    for (const DevEntry* dev : form->Poller.Devices())
      if (form->Poller.Flashing(dev)) return true;
    return false;
  }

  // Waits until no flash runs and every end-of-run handler has been taken in.
  bool WaitForFlashes(int timeoutMs = 60000) {
    return WaitUntil([&] { return !Flashing(); }, timeoutMs);
  }

  QStringList Lines() const {
    QStringList lines;
    for (qint64 i = 0; i < form->reLog->LineCount(); ++i) lines << form->reLog->LineText(i);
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

  QColor LineColour(int index) const { return form->reLog->LineColour(index); }

  QString Status(const DevEntry* dev) const { return form->PanelOf(dev)->lblMessage->text(); }
  QColor StatusColour(const DevEntry* dev) const {
    return form->PanelOf(dev)->lblMessage->palette().color(QPalette::WindowText);
  }

  QTemporaryDir dir;
  std::unique_ptr<MainWindow> form;
};
