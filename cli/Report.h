// The station's report: one CSV row per ended run, for traceability of what was written into
// which tracker. Rows of several processes may share one file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/SharedFileAppend.h"

// What happened to one tracker: an ended run, or a tracker restarted into its bootloader and
// not flashed (ResultCode -1), or one that could not be opened or identified (-2).
struct RunRow {
  std::string Time;  // local time, ISO 8601 with the zone offset
  std::string Host;
  std::string Serial;   // the serial text as its library lists it
  std::string Library;  // "ftdi" or "qm"
  uint32_t ProcessorId = 0;
  std::string Bootloader;      // version text, empty when not read
  std::string FirmwareBefore;  // version text the tracker reported when found
  std::string ImageVersion;
  std::string ImageSha256;
  int32_t ResultCode = 0;
  std::string Result;
  int32_t PartsWritten = 0;  // acknowledged as written
  double Seconds = 0;
  int32_t PartsProtected = 0;  // refused as protected
};

extern const char kReportHeader[];  // the header line, with its line end

// One cell as it goes into the file: control bytes as '?'; a text that a spreadsheet would take
// as a formula (it starts with '=', '+', '-' or '@' and is not a number) behind a "'"; RFC 4180
// quoting where the cell needs it.
std::string ReportCell(const std::string& text);
// One CSV line of such cells, with its line end.
std::string FormatReportRow(const RunRow& row);

// Appends `lines` (already formatted rows) to the report file, whole or not at all: under an
// exclusive lock on the file (flock on Linux, which every station writing the file takes), and a
// write that stopped short (a full disk) is cut back to the file's old length, so no half row
// is ever left for the next row to be glued to. The header comes first when the file is new or
// empty. A new file's mode is 0666 less the umask (see README for a report shared by several
// users). Returns false with `error` set ("PATH: reason") when the file could not be opened or
// the lines were not written. Empty `lines` only make sure the file exists with its header.
// Anything but a regular file at `path` (a FIFO) is refused at once; while another station holds
// the lock, the append waits as long as `keepWaiting` says (empty: as long as it takes).
bool AppendReportLines(const std::string& path, const std::string& lines, std::string& error,
                       const platform::KeepWaiting& keepWaiting = {});
