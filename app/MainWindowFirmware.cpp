// Loading the firmware image for the window: the file named in the file box or the image built
// into the program, read afresh for every load (station/RunImage.h), its lines in the log and
// its version and date in the labels.
#include <QComboBox>
#include <QLabel>
#include <string>
#include <vector>

#include "MainWindow.h"

void MainWindow::ChooseImageSource() {
  if (!ExternFirmware) return;  // the built-in image
  // The file the box names when a run starts, by the name's own bytes: one given on the command
  // line need not be valid UTF-8.
  image_.UseFile([this] {
    const QString name = fileComboBox_->currentText();
    return RunImage::FileName{FileNameBytes(CommandLine, name).toStdString(), name.toStdString()};
  });
}

bool MainWindow::LoadFirmware(FirmwareBlockList& blocks, FirmwareVersion& version) {
  std::vector<EventLine> lines;
  const bool loaded = image_.Load(blocks, version, lines);
  ResourceFirmwareLoaded = loaded && image_.Builtin();
  if (loaded) {
    imageVersionLabel_->setText(QString::fromStdString(image_.Source().ShortVersionText()));
    imageDateLabel_->setText(QString::fromStdString(image_.Source().DateText()));
  }
  for (const EventLine& line : lines) LogLine(line);
  return loaded;
}
