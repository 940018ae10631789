// The window's log: the pane, the device prefix, line and status colours, the daily file.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <cstdio>

#include "LogPane.h"
#include "MainWindow.h"
#include "app/DevicePanel.h"
#include "station/EventLines.h"
#include "station/LogLineText.h"

namespace {

const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);

QColor LineColour(LineKind kind) {
  switch (kind) {
    case LineKind::Error:
      return kRed;
    case LineKind::Success:
      return kGreen;
    default:
      return kBlack;
  }
}

}  // namespace

void MainWindow::AddLogLine(LineKind kind, const QString& line,
                            std::optional<std::chrono::system_clock::time_point> happened) {
  // The pane scrolls on by itself when it showed the end before this line.
  const qint64 start = logPane_->AppendLine(line);
  WriteLogFile(line, happened);
  ColorLogRange(start, line.size(), LineColour(kind));
}

void MainWindow::LogLine(const EventLine& line) {
  // A new device's lines wait for the end of its identification (station/IdentificationLines.h).
  if (identificationLines_.Hold(line, Poller.Identifying())) return;
  AddLogLine(line.Kind, LogLineText(line), line.Time);
}

void MainWindow::LogMsg(LineKind kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const EventLine line = FrontEndLine(kind, format, args);
  va_end(args);
  AddLogLine(kind, LogLineText(line));
}

void MainWindow::SetDevStatus(const Tracker& dev, const QString& text, LineKind kind) {
  DevicePanel* panel = PanelOf(dev);
  if (panel == nullptr) return;
  std::optional<QColor> colour;
  if (kind == LineKind::Success) {
    colour = kGreen;
  } else if (kind == LineKind::Error) {
    colour = kRed;
  }
  panel->SetStatus(text, colour);
  UpdateDevPanelHeight();  // a longer status may ask for a wider panel
}

void MainWindow::WriteLogFile(const QString& line,
                              std::optional<std::chrono::system_clock::time_point> happened) {
  if (writeLogCheckBox_ == nullptr || !writeLogCheckBox_->isChecked()) return;
  const FileLocations& dirs = FileDirs();
  // Under the user's state directory the folder is made private; beside the executable it is
  // the program's own folder. A failure costs this line its place in the file, nothing more:
  // the pane has it.
  if (dirs.Installed) MakeFolder(dirs.LogParentDir, FolderAccess::Private);
  DailyLog.Write(dirs.LogParentDir, line, happened);
}

void MainWindow::ColorLogRange(qint64 start, qint64 length, const QColor& colour) {
  // The pane colours text without moving the selection, so the user's selection stays as it is.
  logPane_->ColorRange(start, length, colour);
}
