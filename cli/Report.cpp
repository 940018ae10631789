#include "Report.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <regex>

#include "firmware/DeviceText.h"

const char kReportHeader[] =
    "time,host,serial,library,processor_id,bootloader,firmware_before,image_version,"
    "image_sha256,result_code,result,parts_written,seconds,parts_protected\n";

namespace {

// The umask decides: 0644 under the usual 022, group-writable under 002 (a shared report).
constexpr mode_t kReportFileMode = 0666;

// A number as a spreadsheet reads one: a sign, digits with at most one point, an exponent.
bool IsNumber(const std::string& text) {
  static const std::regex number(R"([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
  return std::regex_match(text, number);
}

// Writes all of `bytes`; false with errno set when the file took fewer (a full disk).
bool WriteWhole(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string ReportCell(const std::string& text) {
  std::string cell = ReplaceControlBytes(text);
  if (!cell.empty() && std::strchr("=+-@", cell[0]) != nullptr && !IsNumber(cell)) {
    cell.insert(0, 1, '\'');
  }
  if (cell.find_first_of(",\"") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string FormatReportRow(const RunRow& row) {
  char processor[16];
  std::snprintf(processor, sizeof processor, "0x%08X", row.ProcessorId);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", row.Seconds);
  const std::string cells[] = {row.Time,
                               row.Host,
                               row.Serial,
                               row.Library,
                               processor,
                               row.Bootloader,
                               row.FirmwareBefore,
                               row.ImageVersion,
                               row.ImageSha256,
                               std::to_string(row.ResultCode),
                               row.Result,
                               std::to_string(row.PartsWritten),
                               seconds,
                               std::to_string(row.PartsProtected)};
  std::string line;
  for (const std::string& cell : cells) {
    if (!line.empty()) line += ',';
    line += ReportCell(cell);
  }
  line += '\n';
  return line;
}

std::string ReportTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
  const std::string text = stamp;
  // %z gives +0100; ISO 8601's extended form writes +01:00.
  if (text.size() < 5) return text;
  const size_t split = text.size() - 2;
  return text.substr(0, split) + ':' + text.substr(split);
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

bool AppendReportLines(const std::string& path, const std::string& lines, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kReportFileMode);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // Under the lock the file's length is this process's to keep or restore: the header decision
  // and the cut-back of a short write need it.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (ok) {
    const std::string bytes = info.st_size == 0 ? std::string(kReportHeader) + lines : lines;
    ok = WriteWhole(fd, bytes);
    if (!ok) {
      const int reason = errno;
      // What did land is taken back: the file ends with a whole row as before.
      while (::ftruncate(fd, info.st_size) != 0 && errno == EINTR) {
      }
      errno = reason;
    }
  }
  if (!ok) error = path + ": " + std::strerror(errno);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return ok;
}
