/*
 * Turns a RunRow into one CSV line and appends such lines to the report file. FormatReportRow
 * renders the numeric fields as text, passes each of its fourteen cells through ReportCell in the
 * header's column order, and joins them with commas. AppendReportLines hands the lines and
 * kReportHeader to the locked append and turns its failure reason into "PATH: reason".
 */
#include "Report.h"

#include <cstdio>
#include <cstring>
#include <regex>

#include "firmware/DeviceText.h"
#include "platform/SharedFileAppend.h"

const char kReportHeader[] =
    "time,host,serial,library,processor_id,bootloader,firmware_before,image_version,"
    "image_sha256,result_code,result,parts_written,seconds,parts_protected\n";

namespace {

// A number as a spreadsheet reads one: a sign, digits with at most one point, an exponent.
bool IsNumber(const std::string& text) {
  // "-5", "+1.5e3" and ".5" match; a lone "-" or "=SUM(A1)" does not.
  static const std::regex number(R"([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
  return std::regex_match(text, number);
}

}  // namespace

std::string ReportCell(const std::string& text) {
  std::string cell = ReplaceControlBytes(text);
  // "-12" stays as it is, being a number, while "-x" becomes "'-x". The apostrophe goes in before
  // quoting, so it ends up inside the quotes.
  if (!cell.empty() && std::strchr("=+-@", cell[0]) != nullptr && !IsNumber(cell)) {
    cell.insert(0, 1, '\'');
  }
  // Only a comma or a double quote calls for quoting; each quote inside is doubled, so a"b becomes
  // "a""b".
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
  // Eight zero-padded hex digits: 255 gives "0x000000FF". The ten characters and the NUL fit the
  // 16-byte buffer.
  std::snprintf(processor, sizeof processor, "0x%08X", row.ProcessorId);
  char seconds[32];
  // Three decimals here, against the one the plain output shows.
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

bool AppendReportLines(const std::string& path, const std::string& lines, std::string& error,
                       const platform::KeepWaiting& keepWaiting) {
  const std::string reason =
      platform::AppendWholeUnderLock(path, kReportHeader, lines, keepWaiting);
  // An empty reason means the lines were written.
  if (reason.empty()) return true;
  error = path + ": " + reason;
  return false;
}
