// The judgements of the checks that need no tracker: libraries, device access, the pause, the
// places, the lock and the system.
#include <algorithm>
#include <cstdio>

#include "DoctorJudge.h"
#include "StationText.h"

namespace {

using json = nlohmann::ordered_json;

// A lock holder with exactly this name is reported as ztflash in LockHolderText; any other
// non-empty holder name is reported as the loader's window.
constexpr char kStationProgram[] = "ztflash";
// JudgeSystem compares the Windows ANSI code page with this value, and any other value raises a
// warning.
constexpr unsigned kUtf8CodePage = 65001;

// The separator is added only once some text has been built, so {"a","b","c"} with ", " gives "a,
// b, c". An empty vector gives an empty string, and leading empty parts add no separator.
std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

// Always three decimals, so 0.5 becomes "0.500"; the buffer is far larger than any pause duration
// needs.
std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", ms);
  return text;
}

// Divides by 1024*1024 and rounds to a whole number, so 10485760 bytes prints as "10 MB" and a few
// kilobytes print as "0 MB".
std::string Megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// The last part of a path, whichever separator it uses.
std::string FileName(const std::string& path) {
  // Looks for both separators, so "C:\\logs/a.txt" gives "a.txt". A path with no separator comes
  // back whole, and a path ending in a separator gives an empty name.
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Only "d2xx" and "libftdi" get their own names; any other Path value, including an empty one, is
// named as the maker's library.
const char* PathName(const std::string& path) {
  if (path == "d2xx") return "D2XX";
  if (path == "libftdi") return "libftdi1";
  return "the maker's library";
}

// "program" and "system" get fixed words; any other From value names Folder as it is.
std::string FromText(const LibraryFacts& library) {
  if (library.From == "program") return "from the program's folder";
  if (library.From == "system") return "from the system folder";
  return "from " + library.Folder;
}

// How to get a library that was not found, on this system.
std::string InstallAdvice(const LibraryFacts& library, bool windows) {
  // Only the "qm" library gets the ZTUSB advice; every other library gets the FTDI advice, worded
  // for Windows or for Linux.
  if (library.Library == "qm") {
    return windows ? "put ZTUSB.dll beside ztflash.exe (or into the system folder)"
                   : "put libZTUSB.so beside the program, or into a system library folder and run "
                     "sudo ldconfig (README: Using it with real trackers)";
  }
  return windows ? "install FTDI's D2XX driver (it puts ftd2xx.dll into the system folder), or put "
                   "ftd2xx.dll beside ztflash.exe"
                 : "install libftdi1 (sudo apt install libftdi1-2), or put libftd2xx.so beside the "
                   "program (README: Using it with real trackers)";
}

}  // namespace

// The first loop builds one item and one JSON entry for each library and collects the short names
// of the loaded ones. The second loop raises the verdict, which needs ftdiLoaded over all
// libraries first. Detail is chosen last.
CheckVerdict JudgeLibraries(const LibrariesFacts& facts) {
  CheckVerdict v;
  json libraries = json::array();
  std::vector<std::string> found;
  bool ftdiLoaded = false;
  bool anyLoaded = false;
  for (const LibraryFacts& library : facts.Libraries) {
    // For example "ftdi (libftdi1)" or "qm (the maker's library)".
    const std::string name = library.Library + " (" + PathName(library.Path) + ")";
    std::string item;
    if (library.Loaded) {
      anyLoaded = true;
      if (library.Library == "ftdi") ftdiLoaded = true;
      item = name + ": " + library.File +
             (library.Version.empty() ? ", no version told" : ", version " + library.Version) +
             ", " + FromText(library);
      // A loaded ftdi library on the d2xx path, with File "/usr/lib/libftd2xx.so" and no version,
      // adds "FTDI: D2XX libftd2xx.so". A non-FTDI library adds "the maker's: " followed by the
      // file name.
      found.push_back((library.Library == "ftdi" ? std::string("FTDI: ") + PathName(library.Path)
                                                 : std::string("the maker's:")) +
                      " " + FileName(library.File) +
                      (library.Version.empty() ? "" : " " + library.Version));
    } else if (library.Broken()) {
      item = name + ": " + library.File + " is there but does not load: " + library.Reason;
    } else {
      item = name + ": " + Joined(library.FileNames, " or ") + " not found; searched " +
             Joined(library.Searched, ", ");
    }
    v.Items.push_back(item);
    json entry = {{"library", library.Library}, {"path", library.Path},
                  {"loaded", library.Loaded},   {"file", library.File},
                  {"folder", library.Folder},   {"from", library.From},
                  {"version", library.Version}};
    // Reason and searched folders are written only for libraries that did not load.
    if (!library.Loaded) {
      entry["reason"] = library.Reason;
      entry["searched"] = library.Searched;
    }
    libraries.push_back(entry);
  }
  // A file that is there but does not load is a fault of the station; a library not installed
  // may be one the station does not need.
  for (const LibraryFacts& library : facts.Libraries) {
    if (library.Loaded) continue;
    // There is more than one FTDI path, so a failed FTDI entry matters less when another FTDI
    // entry loaded. A broken D2XX file beside a loaded libftdi1 gives Warn instead of Fail, and an
    // absent D2XX gives no advice at all.
    const bool otherFtdiServes = library.Library == "ftdi" && ftdiLoaded;
    if (library.Broken()) {
      v.Raise(otherFtdiServes ? Verdict::Warn : Verdict::Fail,
              "replace or remove " + library.File + " (" + library.Reason + ")");
    } else if (!otherFtdiServes) {
      v.Raise(Verdict::Warn, InstallAdvice(library, facts.Windows));
    }
  }
  // Both notes are added even when other libraries loaded, so the detail says which kind of
  // tracker will go unseen.
  if (!ftdiLoaded) found.push_back("no FTDI library: FTDI trackers will not be seen");
  const bool qmLoaded =
      std::any_of(facts.Libraries.begin(), facts.Libraries.end(),
                  [](const LibraryFacts& l) { return l.Library == "qm" && l.Loaded; });
  if (!qmLoaded) found.push_back("no maker's library: its trackers will not be seen");
  // With nothing loaded, Fail is raised without advice of its own; the install advice comes from
  // the loop above. Detail replaces the collected notes.
  if (!anyLoaded) {
    v.Raise(Verdict::Fail);
    v.Detail = "no driver library: no tracker can be reached";
  } else {
    v.Detail = Joined(found, "; ");
  }
  v.Fields = {{"ftdi_driver", facts.FtdiChoice}, {"libraries", libraries}};
  return v;
}

// When the check does not apply, the function returns at once with only "applies" in Fields, and
// Raise is never called.
CheckVerdict JudgeDeviceAccess(const DeviceAccessFacts& facts) {
  CheckVerdict v;
  v.Fields["applies"] = facts.Applies;
  if (!facts.Applies) {
    v.Detail = "nothing to check here: the FTDI driver opens its devices for every user";
    return v;
  }
  const std::string ruleAdvice =
      "install the udev rule (sudo cp packaging/udev/" + facts.RuleName +
      " /etc/udev/rules.d/ && sudo udevadm control --reload-rules), then unplug the tracker and "
      "plug it in again (README: FTDI trackers on Debian)";
  json devices = json::array();
  int trackersRefused = 0;
  int refused = 0;
  for (const platform::UsbDeviceNode& device : facts.Devices) {
    // Only a device whose product string is exactly "Zemtrak" counts as a tracker. A refused
    // device of another kind is counted in refused but does not make the check fail.
    const bool tracker = device.Product == "Zemtrak";
    // An empty AccessProblem is the only sign that this user may open the device.
    const bool mayOpen = device.AccessProblem.empty();
    if (!mayOpen) {
      ++refused;
      if (tracker) ++trackersRefused;
    }
    v.Items.push_back(
        device.Node + "  0403:" + device.ProductId + "  \"" + device.Product + "\"  serial " +
        (device.Serial.empty() ? "-" : device.Serial) + "  " +
        (mayOpen ? "this user may open it" : "this user may not open it: " + device.AccessProblem));
    devices.push_back({{"node", device.Node},
                       {"product_id", device.ProductId},
                       {"product", device.Product},
                       {"serial", device.Serial},
                       {"may_open", mayOpen},
                       {"problem", device.AccessProblem}});
  }
  v.Fields["devices"] = devices;
  // JSON null stands for a rule file that was not found, instead of an empty string.
  v.Fields["udev_rule"] = facts.RuleFile.empty() ? json(nullptr) : json(facts.RuleFile);
  v.Fields["rule_folders"] = facts.RuleFolders;
  std::string found =
      facts.Devices.empty()
          ? std::string("no FTDI device on the bus")
          : CountOf(static_cast<long long>(facts.Devices.size()), "FTDI device", "FTDI devices") +
                " on the bus" +
                (refused > 0 ? ", " + std::to_string(refused) + " this user may not open"
                             : ", each of which this user may open");
  // A listing problem replaces the device summary built above, because that summary rests on a
  // list that could not be read.
  if (!facts.ListProblem.empty()) {
    found = "the USB devices could not be listed: " + facts.ListProblem;
    v.Raise(Verdict::Warn, "see that udev runs (systemd-udevd), then run ztflash doctor again");
  }
  // Only a refused tracker fails the check. Refused non-tracker devices show only in the count and
  // the items.
  if (trackersRefused > 0) v.Raise(Verdict::Fail, ruleAdvice);
  // A missing rule raises Warn with the same advice even when every device opens. With a refused
  // tracker as well, the advice is passed to Raise twice, once with Fail and once with Warn.
  if (facts.RuleFile.empty()) {
    found += "; the udev rule " + facts.RuleName + " is not installed";
    v.Raise(Verdict::Warn, ruleAdvice);
  } else {
    found += "; the udev rule is " + facts.RuleFile;
  }
  v.Detail = found;
  return v;
}

// Either limit alone warns, and a value equal to a limit does not. For example, a median of 1.1 ms
// with a 99th percentile of 4.5 ms warns because 4.5 > 4.0.
CheckVerdict JudgePause(const PauseFacts& facts) {
  CheckVerdict v;
  v.Detail = "a 1 ms pause lasts " + Ms(facts.MedianMs) + " ms (median), " + Ms(facts.P99Ms) +
             " ms (99th percentile) of " + std::to_string(facts.Pauses) + " pauses (" +
             facts.Timer + ")";
  v.Fields = {{"timer", facts.Timer},          {"pauses", facts.Pauses},
              {"median_ms", facts.MedianMs},   {"p99_ms", facts.P99Ms},
              {"longest_ms", facts.LongestMs}, {"protocol_ms", 1}};
  if (facts.MedianMs > kPauseMedianWarnMs || facts.P99Ms > kPauseP99WarnMs) {
    v.Raise(Verdict::Warn,
            "flashes take longer than they need: close what keeps the processor busy, and run "
            "ztflash doctor again");
  }
  return v;
}

// A place with an empty path only gets a "none named" item, such as "report: none named (--report
// FILE)". It is not counted as a problem and raises nothing, though its JSON entry is still
// written.
CheckVerdict JudgePlaces(const PlacesFacts& facts) {
  CheckVerdict v;
  json places = json::array();
  int problems = 0;
  for (const PlaceFacts& place : facts.Places) {
    json entry = {{"place", place.Place},
                  {"path", place.Path},
                  {"folder", place.Folder},
                  {"named", place.Named},
                  {"exists", place.Exists},
                  {"problem", place.Problem},
                  {"free_bytes", place.FreeBytes ? json(*place.FreeBytes) : json(nullptr)}};
    places.push_back(entry);
    if (place.Path.empty()) {
      v.Items.push_back(place.Place + ": none named (--" + place.Place + " FILE)");
      continue;
    }
    std::string item = place.Place + ": " + place.Path;
    if (!place.Problem.empty()) {
      ++problems;
      // Exists chooses the wording: an existing place failed to be written, a missing one failed
      // to be made.
      item += (place.Exists ? " cannot be written: " : " cannot be made: ") + place.Problem;
      v.Raise(Verdict::Fail, "make " + place.Path +
                                 " writable for this user, or name another place (--log-dir, "
                                 "--report)");
    } else {
      item += place.Exists ? " can be written" : " does not exist yet and can be made";
    }
    // A place with no free-space figure skips the space check. A place with both a write problem
    // and less than 10 MB free is counted twice in problems.
    if (place.FreeBytes) {
      item += ", " + Megabytes(*place.FreeBytes) + " free";
      if (*place.FreeBytes < kLowFreeSpaceBytes) {
        ++problems;
        v.Raise(Verdict::Warn, "free some space on the disk of " + place.Path);
      }
    }
    v.Items.push_back(item);
  }
  // The detail gives only the count of problems; the items above say which place has which.
  v.Detail = problems == 0 ? "the settings, the logs and the report can be written"
                           : CountOf(problems, "place has a problem", "places have a problem");
  v.Fields = {{"places", places}};
  return v;
}

// A HolderPid of zero or below counts as unknown. Holder "ztflash" with pid 4242 gives "ztflash
// (process 4242)", and holder "ztloader" with pid 17 gives "the loader's window (ztloader, process
// 17)".
std::string LockHolderText(const LockFacts& facts) {
  const std::string pid =
      facts.HolderPid > 0 ? "process " + std::to_string(facts.HolderPid) : std::string();
  if (facts.Holder == kStationProgram) {
    return pid.empty() ? std::string("another ztflash") : "ztflash (" + pid + ")";
  }
  if (!facts.Holder.empty()) {
    return "the loader's window (" + facts.Holder + (pid.empty() ? "" : ", " + pid) + ")";
  }
  return pid.empty() ? std::string("the loader's window or another loader")
                     : "another loader (" + pid + ")";
}

// In the Free state nothing is raised. The holder fields below are written in every state, empty
// or null when there is no holder.
CheckVerdict JudgeLock(const LockFacts& facts) {
  CheckVerdict v;
  v.Fields = {{"lock", facts.Path}};
  switch (facts.Lock) {
    case LockFacts::State::Free:
      v.Detail = "free: no other loader of this user runs (" + facts.Path + ")";
      v.Fields["state"] = "free";
      break;
    case LockFacts::State::HeldByAnother:
      v.Detail = "held by " + LockHolderText(facts) + ": it has the trackers";
      v.Fields["state"] = "held";
      v.Raise(Verdict::Warn,
              "let it end (or close the window), then run ztflash doctor again to check the "
              "trackers");
      break;
    case LockFacts::State::Failed:
      v.Detail = "the lock cannot be had: " + facts.Reason;
      v.Fields["state"] = "failed";
      v.Fields["reason"] = facts.Reason;
      v.Raise(Verdict::Fail, "no loader can start until the lock can be made: see the reason");
      break;
  }
  v.Fields["holder"] = facts.Holder;
  // JSON null instead of a zero or negative pid.
  v.Fields["holder_pid"] = facts.HolderPid > 0 ? json(facts.HolderPid) : json(nullptr);
  return v;
}

CheckVerdict JudgeSystem(const SystemFacts& facts) {
  CheckVerdict v;
  // Only a System string of exactly "Windows" takes the code-page branch; every other system
  // reports its text encoding instead.
  const bool windows = facts.System == "Windows";
  std::string found = facts.System + " " + facts.Version;
  if (!facts.Distribution.empty()) found += " (" + facts.Distribution + ")";
  v.Fields = {
      {"system", facts.System}, {"version", facts.Version}, {"distribution", facts.Distribution}};
  if (windows) {
    v.Fields["code_page"] = facts.AnsiCodePage;
    found += ", code page " + std::to_string(facts.AnsiCodePage);
    if (facts.AnsiCodePage != kUtf8CodePage) {
      v.Raise(Verdict::Warn,
              "this Windows ignores the program's UTF-8 code page (Windows 10 before version "
              "1903): update Windows where file names hold letters outside its code page");
    }
  } else {
    v.Fields["text_encoding"] = facts.TextEncoding;
    // An empty TextEncoding is shown as "no locale" in the detail, but it is stored empty in the
    // JSON.
    found += ", " + (facts.TextEncoding.empty() ? std::string("no locale") : facts.TextEncoding);
  }
  // "udev" and "windows" name the system notifications; any other value is described as polling
  // the device lists.
  const std::string source = facts.DeviceChanges == "udev" ? "udev"
                             : facts.DeviceChanges == "windows"
                                 ? "Windows' device notifications"
                                 : "the device lists, read once a second";
  found += "; plug-ins are noticed through " + source;
  // If the notifications failed to start, the detail adds that polling is used instead and the
  // advice is mild. If polling itself is the source that failed, the warning says plug-ins will go
  // unnoticed.
  if (!facts.DeviceChangesStarted) {
    found += ", which did not start" + (facts.DeviceChangesFailure.empty()
                                            ? std::string()
                                            : " (" + facts.DeviceChangesFailure + ")");
    if (facts.DeviceChanges != "lists")
      found += "; the device lists are read once a second instead";
    v.Raise(Verdict::Warn,
            facts.DeviceChanges != "lists"
                ? "trackers are still found, a second late at most; set ZTLOADER_HOTPLUG=poll to "
                  "choose the device lists and leave the system's notifications alone"
                : "the window and ztflash --watch will not notice trackers plugged in");
  }
  // The failure text goes into the JSON only when there is one.
  if (!facts.DeviceChangesFailure.empty())
    v.Fields["device_changes_failure"] = facts.DeviceChangesFailure;
  v.Fields["device_changes"] = facts.DeviceChanges;
  v.Fields["device_changes_started"] = facts.DeviceChangesStarted;
  v.Detail = found;
  return v;
}
