// The settings file: window placement, the three options, the log height and the firmware files.
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QSplitter>
#include <algorithm>
#include <cstdio>

#include "LogPane.h"
#include "MainWindow.h"
#include "firmware/TextScan.h"
#include "station/IniFile.h"

namespace {

constexpr char kCommonSection[] = "COMMON";
constexpr char kFilesSection[] = "FILES";
constexpr char kMainFormKey[] = "MainForm";
constexpr char kLastFileKey[] = "LastFile";
constexpr char kMainFormFormat[] = "%d,%d,%d,%d,%d,%d,%d,%d";
constexpr int kMainFormFields = 8;
// Fewer numbers than this in "MainForm" and none of them is applied.
constexpr int kMainFormMinFields = 4;
// A stored position must leave at least this much of the window on the desktop.
constexpr int kDesktopEdgePx = 100;

QRect WholeDesktop() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->virtualGeometry() : QRect();
}

int Flag(const QCheckBox* box) {
  return box->isChecked() ? 1 : 0;
}

}  // namespace

const FileLocations& MainWindow::FileDirs() {
  if (fileDirs_.SettingsDir.isEmpty()) {
    fileDirs_ =
        ExeDirPreset.isEmpty() ? ProgramFileLocations() : FileLocations::Beside(ExeDirPreset);
  }
  return fileDirs_;
}

void MainWindow::LoadSettings() {
  const IniFile ini(FileDirs().SettingsFile());
  const QString mainForm = ini.ReadString(kCommonSection, kMainFormKey);

  // Adding the first item to an editable combo box would put it into the box's text; the text
  // must stay as the command line left it.
  const QString text = fileComboBox_->currentText();
  for (const QString& key : ini.ReadKeys(kFilesSection)) {
    const QString file = ini.ReadString(kFilesSection, key);
    if (!file.isEmpty()) fileComboBox_->addItem(file);
  }
  fileComboBox_->setCurrentIndex(-1);
  fileComboBox_->setEditText(text);
  if (text.isEmpty()) fileComboBox_->setEditText(ini.ReadString(kCommonSection, kLastFileKey));

  int32_t field[kMainFormFields];
  std::fill(std::begin(field), std::end(field), -1);
  const QByteArray scanned = mainForm.toUtf8();
  if (ScanDecimals(scanned.constData(), kMainFormFormat, field, kMainFormFields) <
      kMainFormMinFields) {
    return;
  }
  const auto [left, top, width, height, autoWrite, logHeight, writeLog, startApp] = field;

  const QRect desktop = SettingsDesktop.isEmpty() ? WholeDesktop() : SettingsDesktop;
  // An axis whose stored value is off the desktop keeps the window's own position.
  const bool leftFits = left >= 0 && left < desktop.width() - kDesktopEdgePx;
  const bool topFits = top >= 0 && top < desktop.height() - kDesktopEdgePx;
  if (leftFits || topFits) move(leftFits ? left : x(), topFits ? top : y());

  // A window larger than the whole desktop serves nobody, and a damaged file could otherwise ask
  // for one too large to draw.
  const auto fit = [](int value, int limit) { return limit > 0 ? std::min(value, limit) : value; };
  if (width >= 0 || height >= 0) {
    resize(width >= 0 ? fit(width, desktop.width()) : this->width(),
           height >= 0 ? fit(height, desktop.height()) : this->height());
  }

  if (autoWrite >= 0) autoFlashCheckBox_->setChecked(autoWrite != 0);
  if (logHeight >= 0) {
    // Lay the window out at its new size first, so the splitter divides its real height.
    if (layout() != nullptr) layout()->activate();
    QList<int> sizes = logSplitter_->sizes();
    const qsizetype logIndex = logSplitter_->indexOf(logPane_);
    if (logIndex >= 0 && sizes.size() == 2) {
      const int total = sizes[0] + sizes[1];
      sizes[logIndex] = std::min(logHeight, total);
      sizes[1 - logIndex] = total - sizes[logIndex];
      logSplitter_->setSizes(sizes);
    }
  }
  if (writeLog >= 0) writeLogCheckBox_->setChecked(writeLog != 0);
  if (startApp >= 0) startAppCheckBox_->setChecked(startApp != 0);
}

bool MainWindow::SaveSettings() {
  // An installed copy's settings directory may not exist yet; a failure shows in Save.
  MakeFolder(FileDirs().SettingsDir, FolderAccess::Private);
  IniFile ini(FileDirs().SettingsFile());
  ini.WriteString(
      kCommonSection, kMainFormKey,
      QString::asprintf(kMainFormFormat, x(), y(), width(), height(), Flag(autoFlashCheckBox_),
                        logPane_->height(), Flag(writeLogCheckBox_), Flag(startAppCheckBox_)));
  ini.WriteString(kCommonSection, kLastFileKey, fileComboBox_->currentText());
  // Keys beyond the list's end, left from a longer list, stay in the file.
  for (int i = 0; i < fileComboBox_->count(); ++i) {
    ini.WriteString(kFilesSection, QString::number(i), fileComboBox_->itemText(i));
  }

  QString error;
  if (ini.Save(&error)) return true;
  const QByteArray reason = error.toUtf8();
  std::fprintf(stderr, "Cannot save the settings: %s\n", reason.constData());
  LogMsg(LineKind::Error, "Не удалось сохранить настройки: %s", reason.constData());
  return false;
}
