// The image a station's runs write, for the window and ztflash alike: the image built into the
// program or a file, and the load of it for each run with the load's log lines. A file is read
// afresh for every run (the window flashes the file its box names at that moment) unless the
// image is fixed (ztflash reads its image once, and every run of the command writes those same
// bytes, so the report's SHA-256 is that of what was written). Both front ends load their runs'
// images through it, and every failed load ends with ImageLoadFailedLine (station/ImageSource.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "firmware/FirmwareBlock.h"
#include "firmware/FirmwareVersion.h"
#include "station/EventLine.h"
#include "station/ImageSource.h"

class RunImage {
 public:
  // A file to read: its name's bytes, whatever their encoding, and the name as the log lines
  // show it (UTF-8).
  struct FileName {
    std::string Path;
    std::string Shown;
  };

  // The image built into the program (the default).
  void UseBuiltin();
  // The file that `named` names when a run starts: read afresh for every run.
  void UseFile(std::function<FileName()> named);
  // Reads and checks the image now, and every later run writes these same bytes. False with
  // `error` saying why in English; Source().LoadLines() are the failed load's lines, and every
  // later run's load fails.
  bool Fix(std::string& error);

  // The image for one run (or for a load that the window's user asked for): read as the choice
  // says, its lines appended to `lines` in order. False for a failed load, whose last line is
  // ImageLoadFailedLine(); `blocks` are then empty. Never throws.
  bool Load(FirmwareBlockList& blocks, FirmwareVersion& version, std::vector<EventLine>& lines);

  // The image as the last read left it: its version, date and hash, or why it failed.
  const ImageSource& Source() const { return source_; }
  bool Builtin() const { return !file_; }

 private:
  bool Read(std::string& error);

  std::function<FileName()> file_;  // empty: the built-in image
  bool fixed_ = false;
  ImageSource source_;
};
