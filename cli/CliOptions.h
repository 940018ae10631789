// The command line of ztflash: commands, options and the usage text. No Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "usb/DriverLibs.h"

enum class CliCommand { Help, Version, List, Flash, Doctor };

struct CliOptions {
  CliCommand Command = CliCommand::Help;
  std::string ImagePath;             // empty: the built-in image
  std::string ImageSha256;           // 64 lower-case hex digits the image must hash to; empty: any
  std::vector<std::string> Serials;  // serial texts; empty: every tracker
  int Count = 0;                     // > 0: keep watching until this many runs have ended
  bool Watch = false;                // keep watching until SIGINT or SIGTERM
  std::optional<double> TimeoutS;    // bounds the whole command
  bool StartApp = false;
  std::string ReportPath;  // empty: no report
  std::string LogDir;      // empty: no log file
  bool Json = false;
  bool Quiet = false;
  bool Reprobe = false;
  // --ftdi-driver and --ftdi-latency, over [COMMON] FtdiDriver and FtdiLatencyMs of the settings
  // file; unset: the file's.
  std::optional<FtdiDriverChoice> FtdiDriver;
  std::optional<int> FtdiLatencyMs;

  // --serial names this serial text exactly, or no --serial was given.
  bool Selects(const std::string& serialText) const;
};

// Parses the arguments after the program name. On a usage error returns false and sets `error`
// to one line saying what is wrong.
bool ParseCliOptions(const std::vector<std::string>& args, CliOptions& options, std::string& error);

// The text of --help: a screenful.
extern const char kCliHelp[];
