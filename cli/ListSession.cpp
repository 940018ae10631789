#include "ListSession.h"

#include <QTimer>
#include <cstdio>

#include "ExitStatus.h"
#include "FlashSession.h"
#include "station/DevicePoller.h"

TListSession::TListSession(const TCliOptions& options)
    : TCliFrontEnd(nullptr, options.LogDir), options_(options) {}

TListSession::~TListSession() {
  if (poller_ != nullptr) poller_->Shutdown();
}

bool TListSession::Start() {
  poller_ = std::make_unique<TDevicePoller>(*this);
  const auto report = [](const std::string& text) {
    std::fprintf(stderr, "ztflash: %s\n", text.c_str());
  };
  if (!LoadStationDrivers(*poller_, options_, report)) {
    exitStatus_ = kExitNoDriver;
    poller_->Shutdown();
    return false;
  }
  poller_->SetAutoFlash(false);
  return true;
}

void TListSession::ScanFailed(const TScanFailure& failure) {
  TCliFrontEnd::ScanFailed(failure);
  ++failedScans_;
  std::fprintf(stderr, "ztflash: a tracker could not be %s (scan error %d)\n",
               failure.ErrorCode == 7 ? "opened" : "identified", failure.ErrorCode);
  if (failedScans_ >= kListScanAttempts) {
    Finish(kExitNotFlashed);
    return;
  }
  QTimer::singleShot(kListRetryDelayMs, this, [this] {
    if (!finished_) poller_->WMDeviceChange();
  });
}

void TListSession::FtdiListGivenUp() {
  std::fprintf(stderr, "ztflash: %s\n", kFtdiUnreadableText);
}

void TListSession::ScanEnded() {
  if (finished_) return;
  std::string text;
  for (const TDevEntry* dev : poller_->Devices()) {
    const TTrackerInfo tracker = TrackerInfoOf(*dev);
    text += options_.Json ? TrackerJson(tracker) : TrackerLine(tracker);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  Finish(poller_->Devices().empty() ? kExitNoTracker : 0);
}

void TListSession::Finish(int status) {
  if (finished_) return;
  finished_ = true;
  exitStatus_ = status;
  emit Finished();
}
