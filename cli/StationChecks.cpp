#include "StationChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "Report.h"

namespace {

constexpr mode_t kLogDirMode = 0777;  // less the umask, as the log file's own directory

// Makes `path` and its missing parents; false with errno set.
bool MakeDirectories(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), kLogDirMode) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// The day's log file, as the log writes it: Logs/YYYYMMDD.log.
std::string TodaysLogName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char name[32];
  std::strftime(name, sizeof name, "%Y%m%d.log", &local);
  return name;
}

}  // namespace

bool CheckReportFile(const std::string& path, std::string& error) {
  if (AppendReportLines(path, "", error)) return true;
  error = "report " + error;
  return false;
}

bool CheckLogDir(const std::string& dir, std::string& error) {
  const std::string logs = (dir.back() == '/' ? dir : dir + "/") + "Logs";
  const auto fail = [&](const std::string& what) {
    error = "log directory " + what + ": " + std::strerror(errno);
    return false;
  };
  if (!MakeDirectories(logs)) return fail(logs);
  if (::access(logs.c_str(), W_OK | X_OK) != 0) return fail(logs);
  const std::string today = logs + "/" + TodaysLogName();
  if (::access(today.c_str(), F_OK) == 0 && ::access(today.c_str(), W_OK) != 0) return fail(today);
  return true;
}
