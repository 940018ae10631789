// The station's report: one CSV row per ended run, for traceability of what was written into
// which tracker. Rows of several processes may share one file.
#pragma once

#include <cstdint>
#include <string>

// One ended run (or a tracker restarted into its bootloader and not flashed: ResultCode -1).
struct TRunRow {
  std::string Time;  // local time, ISO 8601 with the zone offset
  std::string Host;
  int32_t Serial = 0;
  std::string Library;  // "ftdi" or "qm"
  uint32_t ProcessorId = 0;
  std::string Bootloader;      // version text, empty when not read
  std::string FirmwareBefore;  // version text the tracker reported when found
  std::string ImageVersion;
  std::string ImageSha256;
  int32_t ResultCode = 0;
  std::string Result;
  int32_t PartsWritten = 0;
  double Seconds = 0;
};

constexpr int32_t kResultRestarted = -1;
extern const char kReportHeader[];  // the header line, with its line end

// One CSV line (RFC 4180 quoting where a field needs it), with its line end.
std::string FormatReportRow(const TRunRow& row);

// The local time now, ISO 8601 with the zone offset ("2026-12-13T14:05:09+01:00").
std::string ReportTimeNow();
std::string HostName();

// Appends `rows` (already formatted lines) to the report file in ONE write with O_APPEND, so
// lines of two processes never interleave; writes the header first when the file is new or
// empty. The header decision holds an exclusive flock on the file, so two stations starting
// together write one header. Returns false with `error` set when the file could not be opened
// or written whole. Empty `lines` only make sure the file exists with its header.
bool AppendReportLines(const std::string& path, const std::string& lines, std::string& error);
