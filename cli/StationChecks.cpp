#include "StationChecks.h"

#include <QDate>
#include <filesystem>
#include <system_error>

#include "Report.h"
#include "platform/FileAccess.h"

namespace {

// Makes `path` and its missing parents (0777 less the umask, as the log file's own directory);
// false with `error` set.
bool MakeDirectories(const std::string& path, std::error_code& error) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && !platform::IsPathSeparator(path[at])) continue;
    std::filesystem::create_directory(platform::PathFromBytes(path.substr(0, at)), error);
    // What is there already is looked at once the whole path has been walked.
    if (error && error != std::errc::file_exists) return false;
  }
  error.clear();
  if (std::filesystem::is_directory(platform::PathFromBytes(path), error)) return true;
  if (!error) error = std::make_error_code(std::errc::not_a_directory);
  return false;
}

// The day's log file, as the log writes it: Logs/YYYYMMDD.log.
std::string TodaysLogName() {
  return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toStdString() + ".log";
}

}  // namespace

bool CheckReportFile(const std::string& path, std::string& error,
                     const platform::KeepWaiting& keepWaiting) {
  if (AppendReportLines(path, "", error, keepWaiting)) return true;
  error = "report " + error;
  return false;
}

bool CheckLogDir(const std::string& dir, std::string& error) {
  const std::string logs = (platform::IsPathSeparator(dir.back()) ? dir : dir + "/") + "Logs";
  const auto fail = [&](const std::string& what, const std::string& reason) {
    error = "log directory " + what + ": " + reason;
    return false;
  };
  std::error_code made;
  if (!MakeDirectories(logs, made)) return fail(logs, made.message());
  if (std::string problem = platform::WriteAccessProblem(logs, true); !problem.empty()) {
    return fail(logs, problem);
  }
  const std::string today = logs + "/" + TodaysLogName();
  std::error_code looked;
  // A FIFO there would hold the first line for good: only a regular file is written.
  if (const std::string kind = platform::NonRegularFileKind(today, true); !kind.empty()) {
    return fail(today, kind + ", not a regular file");
  }
  if (std::filesystem::exists(platform::PathFromBytes(today), looked)) {
    if (std::string problem = platform::WriteAccessProblem(today, false); !problem.empty()) {
      return fail(today, problem);
    }
  }
  return true;
}
