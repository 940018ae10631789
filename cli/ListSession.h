// `ztflash list`: one scan, then every tracker present as a line (or a JSON object); a tracker
// that could not be opened or identified is named on stderr, and so is a device list that could
// not be read (status 1: a tracker may have been left out).
#pragma once

#include <QObject>
#include <memory>

#include "CliFrontEnd.h"
#include "CliOptions.h"
#include "StationOutput.h"

class DevicePoller;

class ListSession : public QObject, public CliFrontEnd {
  Q_OBJECT
 public:
  explicit ListSession(const CliOptions& options);
  ~ListSession() override;

  bool Start();  // false with the exit status set when there is no driver library
  int ExitStatus() const { return exitStatus_; }

  void DeviceNotIdentified(const UnidentifiedDevice& device) override;
  void FtdiListGivenUp() override;
  void FtdiDeviceHeld() override;
  void DeviceListFailed(DriverKind kind) override;
  void ScanEnded() override;

 signals:
  void Finished();

 private:
  void Finish(int status);

  const CliOptions& options_;
  std::unique_ptr<DevicePoller> poller_;
  int unidentified_ = 0;
  bool unreadable_ = false;  // a device list, or an FTDI device in it, could not be read
  int exitStatus_ = 0;
  bool finished_ = false;
};
