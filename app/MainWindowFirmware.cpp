// Loading the firmware image for the window: the file named in the file box or the image built
// into the program, read afresh for every load (station/ImageSource.h), its lines in the log and
// its version and date in the labels.
#include <QComboBox>
#include <QLabel>
#include <string>

#include "MainWindow.h"
#include "station/ImageSource.h"

bool MainWindow::LoadFirmware(FirmwareBlockList& blocks, FirmwareVersion& version) {
  ClearBlocks(blocks);
  ImageSource image;
  std::string error;  // the log lines say it
  bool loaded;
  if (ExternFirmware) {
    const QString name = edFWFile->currentText();
    // The name's own bytes: one given on the command line need not be valid UTF-8.
    loaded =
        image.LoadFile(FileNameBytes(CommandLine, name).toStdString(), name.toStdString(), error);
  } else {
    loaded = image.LoadBuiltin(error);
  }
  ResourceFirmwareLoaded = loaded && image.Builtin();
  if (!loaded) {
    for (const EventLine& line : image.LoadLines()) LogLine(line);
    return false;
  }
  if (!image.Parse(blocks, version)) {  // the bytes passed their checks: short of memory
    ClearBlocks(blocks);
    LogMsg(lkError, "Ошибка загрузки прошивки");
    return false;
  }
  lblFileVer->setText(QString::fromStdString(image.ShortVersionText()));
  lblFirmwDate->setText(QString::fromStdString(image.DateText()));
  for (const EventLine& line : image.LoadLines()) LogLine(line);
  return true;
}
