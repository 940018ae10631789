/*
 * Turns the command-line flasher's station events into lines of the daily log file and messages on
 * stderr. StartStation reads the driver settings, lets command options override them, starts the
 * poller and hands each missing driver library to the caller's callback. It returns false only
 * when no library is usable. Lines sent through LogLine may be held back by identificationLines_
 * while linesPoller_ is set and identifying; WriteLine goes straight to the file. Held lines come
 * out through Added, NotIdentified or the destructor.
 */
#include "CliFrontEnd.h"

#include <cstdio>

#include "platform/DeviceAccess.h"
#include "station/DriverVerdict.h"
#include "station/EventLines.h"
#include "station/FileLocations.h"
#include "station/LogLineText.h"
#include "usb/DriverOptions.h"

namespace {

// A choice other than auto is named as it was made: the option, or the settings file's key.
MissingLibrary MissingLibraryOf(const MissingDriver& missing, FtdiDriverChoice choice,
                                bool choiceFromOption) {
  const bool ftdi = missing.Ftdi;
  MissingLibrary said{ftdi ? "ftdi" : "qm", {}, {}, {}};
  const char* trackers = ftdi ? "FTDI trackers" : "the maker's trackers";
  // A library that was found but fails to load is named by its own file and the loader's reason,
  // not by the file names that were sought.
  if (missing.Broken) {
    said.File = missing.File;
    said.Reason = missing.Reason;
    said.Message =
        said.File + " does not load: " + said.Reason + "; " + trackers + " will not be seen";
    return said;
  }
  said.File = missing.SoughtFiles;
  std::string sought = said.File;
  // Only the FTDI message names a choice, and only a choice other than auto, so the user sees
  // where a forced library came from: the command option or the settings file's key.
  if (ftdi && choice != FtdiDriverChoice::Auto) {
    sought += choiceFromOption ? std::string(", --ftdi-driver ") + FtdiDriverChoiceName(choice)
                               : std::string(", FtdiDriver=") + FtdiDriverChoiceName(choice) +
                                     " in the settings file";
  }
  said.Message = std::string(ftdi ? "no FTDI library" : "no maker's library") + " was found (" +
                 sought + "): " + trackers + " will not be seen";
  return said;
}

}  // namespace

const char kFtdiHeldText[] = "an FTDI device held by another program is skipped";

std::string FtdiUnreadableText() {
  return "an FTDI device could not be read: it is still being set up, or " +
         platform::FtdiAccessHint() + "; FTDI trackers were not looked for";
}

DriverSettings StationDriverSettings(const CliOptions& options) {
  DriverSettings settings = ReadDriverSettings(ProgramFileLocations().SettingsFile());
  // An option given on the command line replaces the settings file's value; an unset option leaves
  // the file's value in place.
  if (options.FtdiDriver) settings.Options.Ftdi = *options.FtdiDriver;
  if (options.FtdiLatencyMs) settings.Options.FtdiLatencyMs = *options.FtdiLatencyMs;
  return settings;
}

bool CliFrontEnd::StartStation(DevicePoller& poller, const CliOptions& options,
                               DevicePoller::Hotplug hotplug,
                               const std::function<void(const std::string&)>& report,
                               const std::function<void(const MissingLibrary&)>& missing) {
  const DriverSettings settings = StationDriverSettings(options);
  const std::string settingsFile = ProgramFileLocations().SettingsFile().toUtf8().toStdString();
  for (const std::string& problem : settings.Problems) report(settingsFile + ": " + problem);
  for (const EventLine& line : settings.Lines) LogLine(line);
  const FtdiDriverChoice choice = settings.Options.Ftdi;
  const DriverVerdict verdict = JudgeDrivers(poller.Start(settings.Options, hotplug));
  for (const MissingDriver& library : verdict.Missing) {
    missing(MissingLibraryOf(library, choice, options.FtdiDriver.has_value()));
  }
  // One usable library is enough: the missing one has already gone to the callback, and the run
  // goes on without it.
  if (verdict.Usable) return true;
  std::string text = std::string("no driver library: neither the FTDI library (") +
                     FtdiDriverChoiceName(choice) + ") nor " + QmLibraryFileName() + " was found";
  // Where the program chose the folders itself (Windows), they are named.
  if (const std::string folders = SearchedFoldersText(verdict.Missing.front(), ", then ");
      !folders.empty()) {
    text += " (looked in " + folders + ")";
  }
  report(text);
  return false;
}

bool WriteStationLogLines(const std::string& logDir, const std::vector<EventLine>& lines) {
  LogFile file;
  const QString dir = QString::fromUtf8(logDir.c_str());
  bool written = true;
  for (const EventLine& line : lines) {
    // The write comes before the && so every line is still tried after a failure; the result is
    // false if any line failed.
    written = file.Write(dir, LogLineText(line)) && written;
  }
  return written;
}

CliFrontEnd::CliFrontEnd(RunImage* image, const std::string& logDir)
    : image_(image), logDir_(QString::fromUtf8(logDir.c_str())) {}

CliFrontEnd::~CliFrontEnd() {
  // Lines still held for identification when the front end goes away are written now, so none is
  // lost.
  for (const EventLine& line : identificationLines_.TakeAll()) WriteLine(line);
}

void CliFrontEnd::LogLine(const EventLine& line) {
  // Hold returns true when it keeps the line; the line is then written later, not here.
  if (linesPoller_ != nullptr && identificationLines_.Hold(line, linesPoller_->Identifying())) {
    return;
  }
  WriteLine(line);
}

void CliFrontEnd::WriteLine(const EventLine& line) {
  // An empty log directory means no log file: lines are dropped without a message.
  if (logDir_.isEmpty()) return;
  // A failed write is reported only the first time; logFailureSaid_ keeps later failures silent.
  if (logFile_.Write(logDir_, LogLineText(line), line.Time) || logFailureSaid_) {
    return;
  }
  // The directory was checked at the start; a disk that filled up since is said once.
  logFailureSaid_ = true;
  SayProblem(std::string("a line of the log file in ") + logDir_.toUtf8().constData() +
             " could not be written");
}

void CliFrontEnd::SayProblem(const std::string& message) {
  std::fprintf(stderr, "ztflash: %s\n", message.c_str());
}

bool CliFrontEnd::LoadFirmware(FirmwareBlockList& blocks, FirmwareVersion& version) {
  // A command that flashes nothing has no image.
  if (image_ == nullptr) {
    LogLine(ImageLoadFailedLine());
    return false;
  }
  // The lines the window writes for every load of a run.
  std::vector<EventLine> lines;
  // Load fills the lines even when it fails, and they are logged before its result is returned.
  const bool loaded = image_->Load(blocks, version, lines);
  for (const EventLine& line : lines) LogLine(line);
  return loaded;
}

void CliFrontEnd::DeviceAdded(const Tracker& dev) {
  // Lines released for this tracker go straight to the file, because LogLine could hold them
  // again.
  for (const EventLine& line : identificationLines_.Added(dev)) WriteLine(line);
}

void CliFrontEnd::DeviceNotIdentified(const UnidentifiedDevice& device) {
  // The same failure again was written when it first came.
  const std::vector<EventLine> lines = identificationLines_.NotIdentified(device);
  // NotIdentified runs before this check, so identificationLines_ also sees repeated failures;
  // only a first failure's lines are written.
  if (device.Repeated) return;
  for (const EventLine& line : lines) WriteLine(line);
}

void CliFrontEnd::FtdiDeviceHeld() {
  WriteLine(FtdiDeviceHeldLine());
}

void CliFrontEnd::DeviceGone(const Tracker& dev) {
  LogLine(DeviceGoneLine(dev));
}

void CliFrontEnd::FlashStarted(const Tracker& dev) {
  LogLine(FlashStartedLine(dev));
}

void CliFrontEnd::FlashAlreadyRunning(const Tracker& dev) {
  LogLine(FlashAlreadyRunningLine(dev));
}

void CliFrontEnd::FlashEnded(const Tracker& dev, const RunResult& result) {
  for (const EventLine& line : FlashEndedLines(dev, result)) LogLine(line);
}
