#include "CliFrontEnd.h"

#include <cstdio>

#include "platform/DeviceAccess.h"
#include "station/DevicePoller.h"
#include "station/DriverVerdict.h"
#include "station/EventLines.h"
#include "usb/DriverOptions.h"

namespace {

MissingLibrary MissingLibraryOf(const MissingDriver& missing, FtdiDriverChoice choice) {
  const bool ftdi = missing.Kind == dkFtdi;
  MissingLibrary said{ftdi ? "ftdi" : "qm", {}, {}, {}};
  const char* trackers = ftdi ? "FTDI trackers" : "the maker's trackers";
  if (missing.Broken) {
    said.File = missing.Library->File;
    said.Reason = missing.Library->Reason;
    said.Message =
        said.File + " does not load: " + said.Reason + "; " + trackers + " will not be seen";
    return said;
  }
  said.File = SoughtFilesText(*missing.Library);
  std::string sought = said.File;
  if (ftdi && choice != FtdiDriverChoice::Auto) {
    sought += std::string(", --ftdi-driver ") + FtdiDriverChoiceName(choice);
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

bool LoadStationDrivers(DevicePoller& poller, const CliOptions& options,
                        const std::function<void(const std::string&)>& report,
                        const std::function<void(const MissingLibrary&)>& missing) {
  DriverOptions drivers;
  drivers.Ftdi = options.FtdiDriver;
  const DriverVerdict verdict = JudgeDrivers(poller.LoadDrivers(drivers));
  for (const MissingDriver& library : verdict.Missing) {
    missing(MissingLibraryOf(library, options.FtdiDriver));
  }
  if (verdict.Usable) return true;
  std::string text = std::string("no driver library: neither the FTDI library (") +
                     FtdiDriverChoiceName(options.FtdiDriver) + ") nor " + QmLibraryFileName() +
                     " was found";
  // Where the program chose the folders itself (Windows), they are named.
  if (const std::string folders = SearchedFoldersText(*verdict.Missing.front().Library, ", then ");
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
    written = file.Write(dir, DevLogPrefix(line.Serial) + QString::fromUtf8(line.Text)) && written;
  }
  return written;
}

CliFrontEnd::CliFrontEnd(const ImageSource* image, const std::string& logDir)
    : image_(image), logDir_(QString::fromUtf8(logDir.c_str())) {}

CliFrontEnd::~CliFrontEnd() {
  for (const EventLine& line : identificationLines_.TakeAll()) WriteLine(line);
}

void CliFrontEnd::LogLine(const EventLine& line) {
  if (linesPoller_ != nullptr && identificationLines_.Hold(line, linesPoller_->Identifying())) {
    return;
  }
  WriteLine(line);
}

void CliFrontEnd::WriteLine(const EventLine& line) {
  if (logDir_.isEmpty()) return;
  if (logFile_.Write(logDir_, DevLogPrefix(line.Serial) + QString::fromUtf8(line.Text),
                     line.Time) ||
      logFailureSaid_) {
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
  if (image_ == nullptr || !image_->Parse(blocks, version)) {
    LogLine({lkError, {}, "Ошибка загрузки прошивки"});
    return false;
  }
  // The lines the window writes for every load of a run.
  for (const EventLine& line : image_->LoadLines()) LogLine(line);
  return true;
}

void CliFrontEnd::DeviceAdded(const DevEntry& dev) {
  for (const EventLine& line : identificationLines_.Added(dev)) WriteLine(line);
}

void CliFrontEnd::DeviceNotIdentified(const UnidentifiedDevice& device) {
  // The same failure again was written when it first came.
  const std::vector<EventLine> lines = identificationLines_.NotIdentified(device);
  if (device.Repeated) return;
  for (const EventLine& line : lines) WriteLine(line);
}

void CliFrontEnd::FtdiDeviceHeld() {
  WriteLine(FtdiDeviceHeldLine());
}

void CliFrontEnd::DeviceGone(const DevEntry& dev) {
  LogLine(DeviceGoneLine(dev));
}

void CliFrontEnd::FlashStarted(const DevEntry& dev) {
  LogLine(FlashStartedLine(dev));
}

void CliFrontEnd::FlashAlreadyRunning(const DevEntry& dev) {
  LogLine(FlashAlreadyRunningLine(dev));
}

void CliFrontEnd::FlashEnded(const DevEntry& dev, const RunResult& result) {
  for (const EventLine& line : FlashEndedLines(dev, result)) LogLine(line);
}
