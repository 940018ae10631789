// The image a station writes: read once, from a file or from the image built into the program,
// checked as the loader checks it, and hashed. Every run parses these same bytes, so the
// SHA-256 in the report is that of what was written, even when the file changes meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/FirmwareBlock.h"
#include "firmware/FirmwareVersion.h"

class ImageSource {
 public:
  // Reads and checks the file (empty path: the built-in image), named by the bytes of its path
  // whatever their encoding. False with `error` saying why in English (missing, empty,
  // unreadable, or the check that failed), and LoadLines() holding the window's lines for it.
  bool Load(const std::string& path, std::string& error);
  // The lines the window logs for the last load that failed (UTF-8, Russian): the file not
  // found, the check's own line where it has one, then "Ошибка загрузки прошивки".
  const std::vector<std::string>& LoadLines() const { return loadLines_; }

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
  bool Builtin() const { return builtin_; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<std::string> loadLines_;
  std::string sha256_;
  std::string versionText_;
  std::string shortVersionText_;
  std::string dateText_;
  std::string sourceName_;
  bool builtin_ = false;
};

// The built-in image's resource.
inline constexpr char kBuiltinImageResource[] = ":/RC_DATA/FRMV";
