// The daily log file: Logs/YYYYMMDD.log in a given directory, one stamped line at a time.
#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

class LogFile {
 public:
  using Clock = std::function<QDateTime()>;

  // The local time source; the date picks the file and the time stamps the line. Tests set a
  // fixed or stepping clock, which then also stands for every line's own time; an empty function
  // restores the system clock.
  void SetClock(Clock clock);

  // Appends "[dd.mm.yyyy hh:mm:ss.zzz]\t" + line + CR LF to <dir>/Logs/YYYYMMDD.log in
  // Windows-1251, creating the directory (with parents) and the file when missing. `happened`
  // is the moment the line tells of (a worker's line may be written a little later); unset: now.
  // The file is opened and closed for this one line, so other programs may read, copy or delete
  // it at any time. Characters the code page lacks are written as '?'. The line is written whole
  // or not at all (a full disk), and only into a regular file (a FIFO there is refused, never
  // waited for). Returns false when the directory or the file could not be made or written; the
  // caller carries on either way.
  bool Write(const QString& dir, const QString& line,
             std::optional<std::chrono::system_clock::time_point> happened = std::nullopt);

  // The file that a line written at `when` goes to.
  static QString FilePath(const QString& dir, const QDateTime& when);

  // The bytes of one file line for `line` written at `when`.
  static QByteArray FormatLine(const QDateTime& when, const QString& line);

 private:
  Clock clock_;
};
