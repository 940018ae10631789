// Flashing control: starting a flash thread for a device, reporting its outcome, and the two
// firmware-file buttons.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "MainWindow.h"
#include "app/DevicePanel.h"
#include "protocol/WriteResult.h"
#include "station/EventLines.h"

namespace {

constexpr char kImageFileFilter[] = "Encode Raw binary (*.eraw);;Raw binary (*.raw);;Any files (*)";

}  // namespace

void MainWindow::DeviceButtonClicked(QPushButton* button) {
  for (const Tracker& dev : Poller.Devices()) {
    const DevicePanel* panel = PanelOf(dev);
    if (panel != nullptr && panel->FlashButton() == button) {
      if (dev.BootMode() && !Poller.Flashing(dev)) StartFlash(dev);
      return;
    }
  }
  LogMsg(LineKind::Error, "Объект прибора не найден");
}

void MainWindow::StartFlash(const Tracker& dev) {
  if (Closing() && !Poller.Flashing(dev)) return;
  Poller.StartFlash(dev);
}

void MainWindow::FlashAlreadyRunning(const Tracker& dev) {
  LogLine(FlashAlreadyRunningLine(dev));
}

void MainWindow::FlashStarted(const Tracker& dev) {
  PanelOf(dev)->FlashButton()->setEnabled(false);
  LogLine(FlashStartedLine(dev));
  SetDevStatus(dev, QStringLiteral("Обновление прошивки прибора..."), LineKind::Success);
}

void MainWindow::FlashEnded(const Tracker& dev, const RunResult& result) {
  // A run that met protected parts is no success on the panel: the tracker kept what it held
  // there. The log keeps the run's own line and says which parts were not written.
  const int32_t shown = RunReportCode(result.ResultCode, result.ProtectedParts);
  SetDevStatus(dev, QString::fromStdString(RunStatusText(shown, result.LastResponse)),
               RunSucceeded(shown) ? LineKind::Success : LineKind::Error);
  for (const EventLine& line : FlashEndedLines(dev, result)) LogLine(line);
}

void MainWindow::FlashReleased(const Tracker& dev) {
  if (DevicePanel* panel = PanelOf(dev)) panel->FlashButton()->setEnabled(true);
}

void MainWindow::SetDevProgress(const Tracker& dev, int percent) {
  if (DevicePanel* panel = PanelOf(dev)) panel->SetProgress(percent);
}

void MainWindow::ChooseImageFile() {
  QFileDialog dialog(this);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilter(QString::fromUtf8(kImageFileFilter));
  dialog.selectNameFilter(dialog.nameFilters().value(0));
  const QString preset = fileComboBox_->currentText();
  if (!preset.isEmpty()) dialog.selectFile(QDir::fromNativeSeparators(preset));
  if (dialog.exec() != QDialog::Accepted) return;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return;
  fileComboBox_->setEditText(ShownFileName(chosen.first()));
  loadFileButton_->click();
}

bool MainWindow::TakeImageFile(const QByteArray& path) {
  if (!ExternFirmware || Closing()) return false;
  // The name's own bytes are opened while the box shows it.
  CommandLine.FileBytes = path;
  CommandLine.FileText = ShownFileName(QString::fromUtf8(path));
  fileComboBox_->setEditText(CommandLine.FileText);
  loadFileButton_->click();
  return true;
}

void MainWindow::LoadChosenImage() {
  // A failed load (a body over the block limit too) leaves the labels as they were.
  FirmwareBlockList blocks;
  const bool loaded = LoadFirmware(blocks, LoadedVersion);
  if (loaded && !ResourceFirmwareLoaded) {
    // Kept as an absolute path: the settings remember it for starts from any directory.
    const QString text = AbsoluteFileName(CommandLine, fileComboBox_->currentText());
    if (fileComboBox_->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
      fileComboBox_->insertItem(0, text);
    }
    fileComboBox_->setEditText(text);  // inserting into an empty list selects the new entry
  }
  ClearBlocks(blocks);
}
