/*
 * Gathers the plain facts that doctor judges. It loads the driver libraries the way the station
 * would and records each attempt. It lists the vendor's USB devices and looks for the udev rule,
 * inspects the trackers that the loaded libraries list, and times a series of 1 ms pauses. It also
 * checks whether each place the program writes could be written, and describes the system.
 * GatherLibraries hands back the loaded drivers through chosen, and LookAtTrackers and
 * GatherSystem take such drivers, so they need it called first.
 */
#include "DoctorGather.h"

#include <QFile>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "TrackerInfo.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileAccess.h"
#include "platform/PreciseClock.h"
#include "platform/SystemDescription.h"
#include "platform/UsbDeviceAccess.h"
#include "station/DeviceChangeSource.h"
#include "station/DisplayText.h"
#include "station/FileLocations.h"
#include "usb/DriverOptions.h"

namespace fs = std::filesystem;

namespace {

constexpr char kFtdiVendorId[] = "0403";
constexpr int64_t kNsPerMs = 1'000'000;
constexpr double kPercentile = 0.99;

// Returns the path's UTF-8 form as raw bytes in a std::string, the byte form this file gives to
// PathFromBytes and Text8ToUtf8.
std::string BytesOf(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string PathText(const QString& path) {
  return path.toUtf8().toStdString();
}

// False when either path is empty, does not exist, or cannot be compared, so a missing program or
// system folder never matches.
bool SameFolder(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code error;
  return fs::equivalent(platform::PathFromBytes(a), platform::PathFromBytes(b), error);
}

LibraryFacts FactsOf(const LoadedDriver& loaded, const char* library, const char* path,
                     std::vector<std::string> fileNames) {
  LibraryFacts facts;
  facts.Library = library;
  facts.Path = path;
  facts.FileNames = std::move(fileNames);
  facts.Loaded = loaded.Present();
  facts.Reason = Text8ToUtf8(loaded.Reason);
  // From is set only when the file's folder is the program's or the system's; for any other folder
  // it stays empty.
  if (!loaded.File.empty()) {
    // The loader may name a file by the relative path it was found under.
    std::error_code error;
    const fs::path file =
        fs::absolute(platform::PathFromBytes(loaded.File), error).lexically_normal();
    facts.File = Text8ToUtf8(BytesOf(file));
    facts.Folder = Text8ToUtf8(BytesOf(file.parent_path()));
    // The folder comparison uses the raw bytes, not the converted text that is shown.
    const std::string folder = BytesOf(file.parent_path());
    if (SameFolder(folder, platform::ProgramDirectory())) {
      facts.From = "program";
    } else if (SameFolder(folder, platform::SystemLibraryFolder())) {
      facts.From = "system";
    }
  }
  if (loaded.Present()) facts.Version = Text8ToUtf8(loaded.Table->LibraryVersion());
  // Searched is filled only when no file was found; a file that failed to load is named in File
  // instead.
  if (loaded.File.empty()) {
    for (const std::string& folder : platform::LibrarySearchFolders()) {
      facts.Searched.push_back(Text8ToUtf8(folder));
    }
  }
  return facts;
}

// The nearest folder that exists above `path` (the current one for a bare name).
fs::path ExistingParent(const fs::path& path) {
  fs::path up = path.parent_path();
  std::error_code error;
  while (!up.empty() && !fs::exists(up, error) && up != up.parent_path()) up = up.parent_path();
  return up.empty() ? fs::current_path(error) : up;
}

// How a place comes to be when it is not there yet.
enum class Making {
  WithParents,  // its missing folders are made too (the logs, the settings)
  InItsFolder,  // its folder must be there (a report)
};

// Decides whether the program could write the place, without making or opening anything. An
// existing place must be of the right kind and writable. A missing place needs the folder it would
// be made in to be a writable folder. FreeBytes comes from whichever of the two was checked.
PlaceFacts LookAtPlace(const char* place, const std::string& pathBytes, bool folder, bool named,
                       Making making) {
  PlaceFacts facts;
  facts.Place = place;
  facts.Folder = folder;
  facts.Named = named;
  // With no path (no report named), only Place, Folder and Named are set, with no Problem and no
  // FreeBytes.
  if (pathBytes.empty()) return facts;
  facts.Path = Text8ToUtf8(pathBytes);
  const fs::path path = platform::PathFromBytes(pathBytes);
  std::error_code error;
  // Looked at, never opened: a FIFO there would hold the look.
  const fs::file_status status = fs::status(path, error);
  fs::path onDisk = path;
  if (fs::exists(status)) {
    facts.Exists = true;
    if (folder && !fs::is_directory(status)) {
      facts.Problem = "it is not a folder";
    } else if (!folder && !fs::is_regular_file(status)) {
      facts.Problem = "it is not a regular file";
    } else {
      facts.Problem = Text8ToUtf8(platform::WriteAccessProblem(pathBytes, folder));
    }
  } else {
    // Made when first written: the nearest folder above must take it.
    onDisk = making == Making::WithParents ? ExistingParent(path) : path.parent_path();
    // A report named by a bare file name has an empty parent, which stands for the current folder.
    if (onDisk.empty()) onDisk = fs::current_path(error);
    const std::string parent = BytesOf(onDisk);
    // For a report "out/r.csv" with no "out" folder, the problem is "out does not exist", because
    // InItsFolder does not look further up.
    if (!fs::is_directory(onDisk, error)) {
      facts.Problem = Text8ToUtf8(parent) +
                      (fs::exists(onDisk, error) ? " is not a folder" : " does not exist");
    } else if (std::string problem = platform::WriteAccessProblem(parent, true); !problem.empty()) {
      facts.Problem = Text8ToUtf8(parent) + ": " + Text8ToUtf8(problem);
    }
  }
  const fs::space_info space = fs::space(onDisk, error);
  if (!error) facts.FreeBytes = space.available;
  return facts;
}

}  // namespace

// Loads the libraries in the station's order and records a LibraryFacts for each attempt. With
// auto and D2XX absent, it tries D2XX and then libftdi, giving two ftdi entries; with d2xx or
// libftdi it gives one. The QM library is always loaded and listed last. The loaded drivers move
// into chosen.
LibrariesFacts GatherLibraries(const DriverOptions& options, bool windows, DriverLibs& chosen) {
  LibrariesFacts facts;
  facts.Windows = windows;
  const FtdiDriverChoice choice = options.Ftdi;
  facts.FtdiChoice = FtdiDriverChoiceName(choice);
  // As the station's load: D2XX when it loads (auto, d2xx), else libftdi1 (auto, libftdi).
  if (choice != FtdiDriverChoice::LibFtdi) {
    LoadedDriver d2xx = LoadD2xxDriver(options);
    facts.Libraries.push_back(FactsOf(d2xx, "ftdi", "d2xx", D2xxLibraryFileNames()));
    if (d2xx.Present()) chosen.Ftdi = std::move(d2xx);
  }
  if (choice == FtdiDriverChoice::LibFtdi ||
      (choice == FtdiDriverChoice::Auto && !chosen.Ftdi.Present())) {
    LoadedDriver libftdi = LoadLibFtdiDriver(options);
    facts.Libraries.push_back(FactsOf(libftdi, "ftdi", "libftdi", LibFtdiLibraryFileNames()));
    if (libftdi.Present()) chosen.Ftdi = std::move(libftdi);
  }
  chosen.Qm = LoadQmDriver();
  facts.Libraries.push_back(FactsOf(chosen.Qm, "qm", "qm", {QmLibraryFileName()}));
  return facts;
}

DeviceAccessFacts GatherDeviceAccess() {
  DeviceAccessFacts facts;
  facts.RuleName = kUdevRuleName;
  std::string error;
  // The list call also sets Applies. On failure its error is kept, and any devices it gathered are
  // still passed through ShownDeviceText below.
  if (!platform::ListUsbDevicesOfVendor(kFtdiVendorId, facts.Devices, facts.Applies, error)) {
    facts.ListProblem = error;
  }
  for (platform::UsbDeviceNode& device : facts.Devices) {
    device.Product = ShownDeviceText(device.Product);
    device.Serial = ShownDeviceText(device.Serial);
  }
  // Every folder is recorded. RuleFile keeps the first folder that holds the rule as a regular
  // file, and an error while looking counts as not found.
  for (const std::string& folder : platform::UdevRuleFolders()) {
    facts.RuleFolders.push_back(folder);
    std::error_code looked;
    const fs::path rule = platform::PathFromBytes(folder) / kUdevRuleName;
    if (facts.RuleFile.empty() && fs::is_regular_file(rule, looked)) facts.RuleFile = BytesOf(rule);
  }
  return facts;
}

// LatencySetMs is only passed through. ListsFailed names only the libraries that loaded and then
// failed to list; a library that never loaded is not counted there.
TrackerFacts LookAtTrackers(const DriverLibs& drivers, int latencySetMs) {
  TrackerFacts facts;
  facts.LookedAt = true;
  facts.AnyLibrary = drivers.Ftdi.Present() || drivers.Qm.Present();
  facts.LatencySetMs = latencySetMs;
  for (const LibraryInspection& library : InspectDevices(drivers)) {
    if (library.Loaded && library.Outcome == ListOutcome::Failed) {
      facts.ListsFailed.push_back(LibraryName(library.Driver));
    }
    for (const InspectedDevice& device : library.Devices) {
      TrackerEntryFacts entry;
      entry.Library = LibraryName(device.Driver);
      entry.Serial = ShownDeviceText(device.Entry.SerialText);
      entry.Description = ShownDeviceText(device.Entry.Description);
      entry.State = device.Result;
      // For an unreadable entry, Reason carries the entry's own text; for every other state it
      // carries the open failure, which may be empty.
      entry.Reason = ShownDeviceText(device.Result == InspectedDevice::State::Unreadable
                                         ? device.Entry.Unreadable
                                         : device.OpenFailure);
      entry.BootMode = device.BootMode;
      entry.Firmware = ShownDeviceText(device.Firmware);
      entry.Bootloader = ShownDeviceText(device.Bootloader);
      entry.ProcessorId = device.ProcessorId;
      entry.Latency = device.Latency;
      entry.LatencyMs = device.LatencyMs;
      facts.Entries.push_back(std::move(entry));
    }
  }
  return facts;
}

// Each pause asks to sleep until 1 ms past its own start and records, in ms, how long it really
// took. The sorted list then gives the median, the 99th percentile and the longest pause.
PauseFacts MeasurePause() {
  PauseFacts facts;
  facts.Timer = platform::ShortSleepTimerName();
  std::vector<double> pauses;
  pauses.reserve(kMeasuredPauses);
  for (int i = 0; i < kMeasuredPauses; ++i) {
    const int64_t start = platform::MonotonicNs();
    platform::SleepUntilMonotonicNs(start + kNsPerMs);
    pauses.push_back(static_cast<double>(platform::MonotonicNs() - start) / kNsPerMs);
  }
  std::sort(pauses.begin(), pauses.end());
  facts.Pauses = kMeasuredPauses;
  // With an even count, this is the upper of the two middle values.
  facts.MedianMs = pauses[pauses.size() / 2];
  // The index rounds down: with 1000 pauses it is 0.99 × 999 = 989.01, so 989, the 990th smallest
  // pause.
  facts.P99Ms = pauses[static_cast<size_t>(kPercentile * static_cast<double>(pauses.size() - 1))];
  facts.LongestMs = pauses.back();
  return facts;
}

// Always gives three places, in the order settings, logs, report; the settings place is never
// counted as named.
PlacesFacts GatherPlaces(const CliOptions& options) {
  const FileLocations program = ProgramFileLocations();
  PlacesFacts facts;
  facts.Places.push_back(
      LookAtPlace("settings", PathText(program.SettingsFile()), false, false, Making::WithParents));
  const bool logNamed = !options.LogDir.empty();
  // A named log dir gets "Logs" joined with one separator, so "st" and "st/" both give "st/Logs".
  // Without --log-dir, the program's own logs folder is used.
  const std::string logs =
      logNamed ? (platform::IsPathSeparator(options.LogDir.back()) ? options.LogDir
                                                                   : options.LogDir + "/") +
                     "Logs"
               : PathText(program.LogsDir());
  facts.Places.push_back(LookAtPlace("logs", logs, true, logNamed, Making::WithParents));
  facts.Places.push_back(LookAtPlace("report", options.ReportPath, false,
                                     !options.ReportPath.empty(), Making::InItsFolder));
  return facts;
}

SystemFacts GatherSystem(const DriverLibs& drivers) {
  const platform::SystemDescription system = platform::DescribeSystem();
  SystemFacts facts;
  facts.System = system.System;
  facts.Version = system.Version;
  facts.Distribution = system.Distribution;
  facts.AnsiCodePage = system.AnsiCodePage;
  facts.TextEncoding = system.TextEncoding;
  // Started as a loader starts it, and stopped again.
  // (No backstop reading of the lists: the source is asked only whether it starts.)
  const DeviceChangeSource source(drivers, 0);
  // DeviceChanges is "lists" when the source chose the device lists, and otherwise the system's
  // own kind of notification.
  if (source.Chosen() == DeviceChangeKind::DeviceLists) {
    facts.DeviceChanges = "lists";
  } else {
    facts.DeviceChanges = system.System == "Windows" ? "windows" : "udev";
  }
  // A source that is active with a kind other than the one it chose counts as not started.
  facts.DeviceChangesStarted = source.Active() && source.Kind() == source.Chosen();
  facts.DeviceChangesFailure = source.SystemFailure();
  return facts;
}
