/*
 * Runs `ztflash list` as one scan: Start makes a DevicePoller that reports to this session, starts
 * the station with device changes ignored and turns automatic flashing off, so the poller only
 * identifies. While it scans, the poller's calls name each problem on stderr and count
 * unidentified trackers or mark a device list as unreadable. ScanEnded then prints the trackers
 * the poller holds, in a fixed order, and picks the exit status. Finish records it and emits
 * Finished once.
 */
#include "ListSession.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "ExitStatus.h"
#include "StationText.h"
#include "TrackerInfo.h"
#include "protocol/WriteResult.h"
#include "station/DevicePoller.h"

ListSession::ListSession(const CliOptions& options)
    : CliFrontEnd(nullptr, options.LogDir), options_(options) {}

ListSession::~ListSession() {
  // The poller is null when Start was never called.
  if (poller_ != nullptr) poller_->Shutdown();
}

bool ListSession::Start() {
  poller_ = std::make_unique<DevicePoller>(*this);
  TakeLinesOf(poller_.get());
  const auto report = [](const std::string& text) {
    std::fprintf(stderr, "ztflash: %s\n", text.c_str());
  };
  const auto missing = [&](const MissingLibrary& library) { report(library.Message); };
  // list looks once: no device-change source.
  if (!StartStation(*poller_, options_, DevicePoller::Hotplug::Ignored, report, missing)) {
    exitStatus_ = kExitNoDriver;
    poller_->Shutdown();
    return false;
  }
  // List only identifies trackers; no run is started on what it finds.
  poller_->SetAutoFlash(false);
  return true;
}

void ListSession::DeviceNotIdentified(const UnidentifiedDevice& device) {
  CliFrontEnd::DeviceNotIdentified(device);
  ++unidentified_;
  const TrackerInfo tracker = TrackerInfoOf(device);
  // An open failure is told apart from a tracker that answered neither way.
  std::fprintf(stderr, "ztflash: %s %s: %s\n", tracker.Serial.c_str(), tracker.Library.c_str(),
               device.ErrorCode == kScanOpenFailed
                   ? "could not be opened"
                   : "answered neither as its bootloader nor as its application");
}

void ListSession::FtdiListGivenUp() {
  unreadable_ = true;
  std::fprintf(stderr, "ztflash: %s\n", FtdiUnreadableText().c_str());
}

void ListSession::FtdiDeviceHeld() {
  CliFrontEnd::FtdiDeviceHeld();
  unreadable_ = true;
  std::fprintf(stderr, "ztflash: %s\n", kFtdiHeldText);
}

void ListSession::DeviceListFailed(DriverKind kind) {
  unreadable_ = true;
  std::fprintf(stderr, "ztflash: the %s library's device list could not be read\n",
               LibraryName(kind));
}

void ListSession::ScanEnded() {
  // Once finished, a later scan's end prints nothing and keeps the status.
  if (finished_) return;
  std::vector<TrackerInfo> trackers;
  size_t serialWidth = 0;
  for (const Tracker& dev : poller_->Devices()) {
    trackers.push_back(TrackerInfoOf(dev));
    serialWidth = std::max(serialWidth, TextColumns(trackers.back().Serial));
  }
  // A stable order, whichever tracker answered first: by library, then by serial text.
  std::sort(trackers.begin(), trackers.end(), [](const TrackerInfo& a, const TrackerInfo& b) {
    // Library first, then serial; e.g. a tracker on library "A" with serial "9" comes before one
    // on "B" with serial "1".
    return std::tie(a.Library, a.Serial) < std::tie(b.Library, b.Serial);
  });
  std::string text;
  for (const TrackerInfo& tracker : trackers) {
    text += options_.Json ? TrackerJson(tracker) : TrackerLine(tracker, serialWidth);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  // A list that could not be read may have left a tracker out: that is no clean list, nor a
  // proof that there is none.
  if (unreadable_) {
    // This check comes before the empty-list check, so a missing list gives kExitNotFlashed, not
    // kExitNoTracker.
    Finish(kExitNotFlashed);
    return;
  }
  if (trackers.empty() && unidentified_ == 0) {
    std::fputs("ztflash: no tracker found\n", stderr);
    Finish(kExitNoTracker);
    return;
  }
  // Any unidentified tracker fails the command even when others were listed.
  Finish(unidentified_ > 0 ? kExitNotFlashed : 0);
}

void ListSession::Finish(int status) {
  if (finished_) return;
  finished_ = true;
  exitStatus_ = status;
  emit Finished();
}
