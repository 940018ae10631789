#include "Report.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

const char kReportHeader[] =
    "time,host,serial,library,processor_id,bootloader,firmware_before,image_version,"
    "image_sha256,result_code,result,parts_written,seconds\n";

namespace {

constexpr mode_t kReportFileMode = 0644;

// A field quoted when it holds a comma, a quote or a line break; quotes doubled inside.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

bool WriteWhole(int fd, const std::string& bytes) {
  // A regular file takes an O_APPEND write whole; the loop only guards against a signal.
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string FormatReportRow(const TRunRow& row) {
  char processor[16];
  std::snprintf(processor, sizeof processor, "0x%08X", row.ProcessorId);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", row.Seconds);
  std::string line;
  line += CsvField(row.Time) + ',';
  line += CsvField(row.Host) + ',';
  line += std::to_string(row.Serial) + ',';
  line += CsvField(row.Library) + ',';
  line += std::string(processor) + ',';
  line += CsvField(row.Bootloader) + ',';
  line += CsvField(row.FirmwareBefore) + ',';
  line += CsvField(row.ImageVersion) + ',';
  line += CsvField(row.ImageSha256) + ',';
  line += std::to_string(row.ResultCode) + ',';
  line += CsvField(row.Result) + ',';
  line += std::to_string(row.PartsWritten) + ',';
  line += seconds;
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
  // The lock makes "is the file empty, then header" one step among stations sharing the file;
  // the rows themselves need no lock, as one O_APPEND write lands whole at the end.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat info {};
  const bool empty = ::fstat(fd, &info) == 0 && info.st_size == 0;
  const std::string bytes = empty ? std::string(kReportHeader) + lines : lines;
  const bool ok = WriteWhole(fd, bytes);
  if (!ok) error = path + ": " + std::strerror(errno);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return ok;
}
