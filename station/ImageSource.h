// The image a station writes: the image built into the program or a file, read, checked as the
// loader checks it, and hashed, with the log lines of its load. When it is read (afresh for
// every flash, or once for a ztflash command) is station/RunImage.h's choice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/FirmwareBlock.h"
#include "firmware/FirmwareVersion.h"
#include "station/EventLine.h"

// The last line of every failed load of an image, the one place of its text (a run's load, or
// one that the window's user asked for); `serial`: the device whose run it was, or none.
EventLine ImageLoadFailedLine(const std::string& serial = {});

class ImageSource {
 public:
  // Reads and checks the image built into the program (the resource :/RC_DATA/FRMV).
  bool LoadBuiltin(std::string& error);
  // Reads and checks the file named by the bytes of `path`, whatever their encoding; the log
  // lines name it `shownName` (UTF-8). False with `error` saying why in English (missing,
  // empty, unreadable, or the check that failed).
  bool LoadFile(const std::string& path, const std::string& shownName, std::string& error);
  // The lines the window logs for the last load (UTF-8, Russian, no device's): for a good one
  // where it came from, its version and its build date; for a failed one the file not found,
  // the check's own line where it has one, then ImageLoadFailedLine().
  const std::vector<EventLine>& LoadLines() const { return loadLines_; }

  // A private parse of the bytes read, for one run. False when they do not parse (never after a
  // successful Load, short of memory).
  bool Parse(FirmwareBlockList& blocks, FirmwareVersion& version) const;

  const std::string& Sha256() const { return sha256_; }  // lower-case hex
  // The version text as the header holds it (UTF-8, control bytes as '?'), and the window's
  // shortened form of it ("ZTQM-1.05" is "ZTQM-1.5") for the log file's lines.
  const std::string& VersionText() const { return versionText_; }
  const std::string& ShortVersionText() const { return shortVersionText_; }
  const std::string& DateText() const { return dateText_; }
  const std::string& SourceName() const { return sourceName_; }  // the path, or "built-in"
  const FirmwareVersion& Version() const { return version_; }
  bool Builtin() const { return builtin_; }

 private:
  // The checks and the lines of either load, once the bytes are read.
  bool Check(std::string& error);
  void Fail(const std::string& line);

  std::vector<uint8_t> bytes_;
  std::vector<EventLine> loadLines_;
  std::string sha256_;
  std::string versionText_;
  std::string shortVersionText_;
  std::string dateText_;
  std::string sourceName_;
  std::string shownName_;
  FirmwareVersion version_;
  bool builtin_ = false;
};

// The built-in image's resource.
inline constexpr char kBuiltinImageResource[] = ":/RC_DATA/FRMV";
