#include "LogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "firmware/DeviceText.h"
#include "platform/SharedFileAppend.h"
#include "station/FileLocations.h"
#include "station/Windows1251Text.h"

namespace {

QString LogsDir(const QString& dir) {
  QString path = dir.isEmpty() ? QStringLiteral(".") : dir;
  if (!path.endsWith(u'/')) path += u'/';
  return path + QStringLiteral("Logs");
}

}  // namespace

void LogFile::SetClock(Clock clock) {
  clock_ = std::move(clock);
}

QString LogFile::FilePath(const QString& dir, const QDateTime& when) {
  const QDate date = when.date();
  char name[32];
  std::snprintf(name, sizeof name, "/%04d%02d%02d.log", date.year(), date.month(), date.day());
  return LogsDir(dir) + QLatin1String(name);
}

QByteArray LogFile::FormatLine(const QDateTime& when, const QString& line) {
  const QDate date = when.date();
  const QTime time = when.time();
  char stamp[64];
  const int length = std::snprintf(stamp, sizeof stamp, "[%02d.%02d.%04d %02d:%02d:%02d.%03d]\t",
                                   date.day(), date.month(), date.year(), time.hour(),
                                   time.minute(), time.second(), time.msec());
  QByteArray bytes(stamp, length);
  bytes += ToWindows1251(line);
  bytes += "\r\n";
  return bytes;
}

bool LogFile::Write(const QString& dir, const QString& line,
                    std::optional<std::chrono::system_clock::time_point> happened) {
  // One moment gives both the file's date and the line's stamp, so a line of midnight never
  // lands in the file of the wrong day.
  QDateTime when;
  if (clock_) {
    when = clock_();
  } else if (happened) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(happened->time_since_epoch());
    when = QDateTime::fromMSecsSinceEpoch(ms.count());
  } else {
    when = QDateTime::currentDateTime();
  }
  // Appended whole or not at all, the file made with the usual permissions when it is new: a
  // line that a full disk takes in part is taken back, so the next line is never glued to half
  // of it. Anything but a regular file there (a FIFO would hold the open for good) is refused.
  const QString path = FilePath(dir, when);
  const std::string bytes = FormatLine(when, line).toStdString();
  const std::string target = path.toUtf8().toStdString();
  if (platform::AppendWhole(target, bytes).empty()) return true;
  // Logs/ in a folder that the user named or that the program made for itself: as usual.
  if (QFileInfo(LogsDir(dir)).isDir() || !MakeFolder(LogsDir(dir), FolderAccess::Usual)) {
    return false;
  }
  return platform::AppendWhole(target, bytes).empty();
}
