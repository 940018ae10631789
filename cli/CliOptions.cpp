/*
 * Parses the arguments of ztflash into a CliOptions and holds the usage text. ParseCliOptions
 * resets the options and takes the command from the first argument. It then walks the rest once,
 * letting each option take its value either inline after "=" or from the next argument. Options
 * that belong to some commands only are checked against the command. The two pairs of options that
 * exclude each other are checked only after the walk, so their order on the line does not matter.
 * The small parsers in the anonymous namespace return false for any text they cannot take whole,
 * and the caller words the error.
 */
#include "CliOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "usb/DriverOptions.h"

// Printed for --help. The ranges it gives for --count and --timeout are the ones ParseInt and
// ParseSeconds are called with below.
const char kCliHelp[] =
    "usage: ztflash list [--json] [FTDI]\n"
    "       ztflash flash [--image FILE.eraw] [--image-sha256 HEX] [--serial TEXT]...\n"
    "                     [--count N | --watch] [--timeout S] [--start-app] [--reprobe]\n"
    "                     [--report FILE.csv] [--log-dir DIR] [--json] [--quiet] [FTDI]\n"
    "       ztflash doctor [--json] [--log-dir DIR] [--report FILE] [FTDI]\n"
    "       ztflash --help | --version\n"
    "\n"
    "Flashes Zemtrak trackers without a window, the way the loader's window does.\n"
    "\n"
    "  list            every tracker present: serial, library, mode, versions, processor id\n"
    "  flash           flash every bootloader-mode tracker present (or those named with\n"
    "                  --serial), all at once; an application-mode tracker is asked to restart\n"
    "                  into its bootloader (replug it, or use --reprobe)\n"
    "  doctor          check the station (libraries, device access, trackers, latency timer,\n"
    "                  pause, places, lock, system): ok, warn or fail each, with what to do\n"
    "  --image FILE    the image to write (default: the image built into the program)\n"
    "  --image-sha256 HEX  refuse an image whose SHA-256 is not HEX (as ztimage info and the\n"
    "                  report's image_sha256 give it): a line flashes the image it was given\n"
    "  --serial TEXT   only the tracker with this serial, exactly as listed (\"0042\" is not\n"
    "                  \"42\"); repeat for more\n"
    "  --count N       keep watching for trackers being plugged in until N flashes have ended\n"
    "  --watch         keep watching until Ctrl+C (SIGINT) or SIGTERM\n"
    "  --timeout S     give up after S seconds; running flashes stop between sectors\n"
    "  --start-app     start the tracker's application after a successful flash\n"
    "  --reprobe       identify a restarted tracker again after a short wait and flash it if\n"
    "                  its bootloader answers (FTDI trackers stay on the bus while restarting)\n"
    "  --report FILE   append one CSV row per tracker dealt with (header when the file is\n"
    "                  new), each written whole or not at all; safe to share between stations\n"
    "  --log-dir DIR   also write the window's daily log lines to DIR/Logs/YYYYMMDD.log\n"
    "  --json          only JSON lines on stdout (events found, start, progress, done,\n"
    "                  restarted, gone, error, summary)\n"
    "  --quiet         only the table of results\n"
    "  FTDI            --ftdi-driver auto|d2xx|libftdi (default auto: D2XX when present) and\n"
    "                  --ftdi-latency MS (1 to 255, default 2), over the settings file\n"
    "\n"
    "Examples:\n"
    "  ztflash flash                                    flash what is plugged in\n"
    "  ztflash flash --count 10 --report line3.csv      a hub of 10, with a report\n"
    "  ztflash flash --watch --image ZTQM-9.20.eraw     a bench: flash each tracker plugged in\n"
    "  ztflash doctor                                   a tracker does not appear: why\n"
    "\n"
    "A tracker is named by its serial text. One that cannot be opened or identified is\n"
    "reported (result code -2) and the others are flashed; --count and --watch try it again.\n"
    "\n"
    "Exit status: 0 every tracker flashed; 1 some tracker not flashed (failed, refused,\n"
    "protected parts, stopped, restarted, not identified, a --serial not present, a report row\n"
    "not written, an FTDI device that could not be read); 2 usage error, a bad image, a report\n"
    "or log directory that cannot be written; 3 no driver library; 4 no tracker found; 5\n"
    "another loader (window or ztflash) holds the devices; 130 ended by SIGINT or SIGTERM.\n"
    "doctor: 0 no check failed, 1 a check failed, 2 usage error.\n";

namespace {

// --timeout's upper bound: about 31 years, far beyond any station's shift, and small enough that
// its milliseconds are exact in a 64-bit count.
constexpr double kTimeoutMaxS = 999999999;

// Takes the whole text as a decimal integer within [low, high]. from_chars must consume every
// character, so "12x" fails, and so does "+5", because from_chars takes no plus sign. An empty
// text fails too, and a value beyond int64_t fails because ec is then result_out_of_range.
bool ParseInt(const std::string& text, int64_t low, int64_t high, int64_t& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty() && value >= low && value <= high;
}

// 64 hex digits, in either case; the lower-case form in `hex`.
bool ParseSha256(const std::string& text, std::string& hex) {
  // Exactly 64 characters, each a hex digit. hex is cleared first, and a rejected text may leave
  // the lower-cased prefix read so far, so callers use hex only on true.
  constexpr size_t kSha256HexDigits = 64;
  if (text.size() != kSha256HexDigits) return false;
  hex.clear();
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return true;
}

// The text is limited to 32 characters before std::stod. stod throws on text with no number or
// outside double's range, and the catch turns either case into false.
bool ParseSeconds(const std::string& text, double& value) {
  if (text.empty() || text.size() > 32) return false;
  size_t used = 0;
  try {
    value = std::stod(text, &used);
  } catch (...) {
    return false;
  }
  // used must cover the whole text, so "5s" fails. isfinite rejects "inf" and "nan", which stod
  // accepts. For example, "1.5" gives 1.5 s, while "0" fails the test for above zero.
  return used == text.size() && std::isfinite(value) && value > 0 && value <= kTimeoutMaxS;
}

}  // namespace

// The comparison is exact: with Serials {"0042"}, the serial "42" is not selected, while an empty
// list selects every serial.
bool CliOptions::Selects(const std::string& serialText) const {
  return Serials.empty() || std::find(Serials.begin(), Serials.end(), serialText) != Serials.end();
}

bool ParseCliOptions(const std::vector<std::string>& args, CliOptions& options,
                     std::string& error) {
  // The options are reset first, so a failed parse never keeps values from an earlier call, and
  // every option not given keeps its default.
  options = CliOptions();
  if (args.empty()) {
    error = "no command given";
    return false;
  }
  const std::string& command = args[0];
  // Help and version are taken as the first argument and end the parse there, so any later
  // arguments are ignored.
  if (command == "--help" || command == "-h" || command == "help") {
    options.Command = CliCommand::Help;
    return true;
  }
  if (command == "--version") {
    options.Command = CliCommand::Version;
    return true;
  }
  // The remaining arguments are parsed by the loop below, which does not know "--version", so
  // "ztflash list --version" is an unknown option.
  if (command == "list") {
    options.Command = CliCommand::List;
  } else if (command == "flash") {
    options.Command = CliCommand::Flash;
  } else if (command == "doctor") {
    options.Command = CliCommand::Doctor;
  } else {
    error = "unknown command " + command;
    return false;
  }
  const bool flash = options.Command == CliCommand::Flash;

  for (size_t i = 1; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    // Only an argument starting with "--" is split, at its first "=". "--count=5" becomes the name
    // "--count" with the value "5", and "--serial=a=b" gets the value "a=b". An argument taken as
    // a value is never split, because value() moves i past it.
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    // The inline value comes first; otherwise the next argument is taken by advancing i, so the
    // loop skips it. At the end of the list this fails with "needs a value". An empty inline
    // value, as in "--image=", is passed on and caught by the empty checks below.
    auto value = [&](std::string& out) {
      if (inlineValue) {
        out = *inlineValue;
        return true;
      }
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    // Flags refuse an inline value, so "--json=1" is a usage error and neither sets nor clears the
    // flag.
    auto flag = [&](bool& out) {
      if (inlineValue) {
        error = name + " takes no value";
        return false;
      }
      out = true;
      return true;
    };
    // Sets error but leaves the return to the caller. Each branch calls it before value(), so
    // "ztflash list --count x" reports the wrong command, not the bad number.
    auto flashOnly = [&] {
      if (!flash) error = name + " belongs to flash, not to " + command;
      return flash;
    };
    // The places the station writes: flash writes them, doctor checks them.
    auto flashOrDoctor = [&] {
      const bool takes = flash || options.Command == CliCommand::Doctor;
      if (!takes) error = name + " belongs to flash and doctor, not to " + command;
      return takes;
    };

    std::string text;
    // --help anywhere ends the parse at once, even when later arguments would not parse.
    if (name == "--help" || name == "-h") {
      options.Command = CliCommand::Help;
      return true;
    } else if (name == "--json") {
      if (!flag(options.Json)) return false;
    } else if (name == "--ftdi-driver") {
      if (!value(text)) return false;
      // The settings file's FtdiDriver goes through the same parser.
      FtdiDriverChoice choice = FtdiDriverChoice::Auto;
      if (!ParseFtdiDriverChoice(text, choice)) {
        error = "--ftdi-driver takes auto, d2xx or libftdi, not " + text;
        return false;
      }
      options.FtdiDriver = choice;
    } else if (name == "--ftdi-latency") {
      if (!value(text)) return false;
      // So does its FtdiLatencyMs.
      int ms = 0;
      if (!ParseFtdiLatencyMs(text, ms)) {
        error = "--ftdi-latency takes a number of ms from 1 to 255, not " + text;
        return false;
      }
      options.FtdiLatencyMs = ms;
    } else if (name == "--image") {
      if (!flashOnly() || !value(options.ImagePath)) return false;
      if (options.ImagePath.empty()) {
        error = "--image needs a file name";
        return false;
      }
    } else if (name == "--image-sha256") {
      if (!flashOnly() || !value(text)) return false;
      if (!ParseSha256(text, options.ImageSha256)) {
        error = "--image-sha256 takes the 64 hex digits of a SHA-256, not " + text;
        return false;
      }
    } else if (name == "--serial") {
      if (!flashOnly() || !value(text)) return false;
      // The serial text as the tracker's library lists it: "0042" and "42" are two trackers.
      if (text.empty()) {
        error = "--serial needs a serial text";
        return false;
      }
      // Each --serial adds one more serial. A repeated serial is kept and simply matches the same
      // tracker in Selects.
      options.Serials.push_back(text);
    } else if (name == "--count") {
      int64_t count = 0;
      if (!flashOnly() || !value(text)) return false;
      // The range is 1 to 1000000, so the cast to int below cannot overflow.
      if (!ParseInt(text, 1, 1000000, count)) {
        error = "--count takes a number of runs from 1, not " + text;
        return false;
      }
      options.Count = static_cast<int>(count);
    } else if (name == "--watch") {
      if (!flashOnly() || !flag(options.Watch)) return false;
    } else if (name == "--timeout") {
      double seconds = 0;
      if (!flashOnly() || !value(text)) return false;
      if (!ParseSeconds(text, seconds)) {
        error = "--timeout takes a number of seconds above 0 and up to 999999999, not " + text;
        return false;
      }
      options.TimeoutS = seconds;
    } else if (name == "--start-app") {
      if (!flashOnly() || !flag(options.StartApp)) return false;
    } else if (name == "--reprobe") {
      if (!flashOnly() || !flag(options.Reprobe)) return false;
    } else if (name == "--report") {
      if (!flashOrDoctor() || !value(options.ReportPath)) return false;
      if (options.ReportPath.empty()) {
        error = "--report needs a file name";
        return false;
      }
    } else if (name == "--log-dir") {
      if (!flashOrDoctor() || !value(options.LogDir)) return false;
      if (options.LogDir.empty()) {
        error = "--log-dir needs a directory";
        return false;
      }
    } else if (name == "--quiet") {
      if (!flashOnly() || !flag(options.Quiet)) return false;
    } else {
      // This message quotes the argument as given, "=value" included, while the other errors use
      // the name alone.
      error = "unknown option " + args[i];
      return false;
    }
  }

  // Count stays 0 unless --count was given, because --count does not take 0.
  if (options.Count > 0 && options.Watch) {
    error = "--count and --watch exclude each other";
    return false;
  }
  if (options.Json && options.Quiet) {
    error = "--json and --quiet exclude each other";
    return false;
  }
  return true;
}
