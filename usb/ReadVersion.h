// The device scan thread: list both libraries, compare with the window's device list, identify
// the new devices.
#pragma once

#include <QThread>
#include <cstdint>
#include <string>

#include "DevList.h"
#include "DriverLibs.h"
#include "LogKind.h"
#include "protocol/Identify.h"

class IWorkerHost;

class TReadVersion : public QThread, public TIdentifyContext {
  Q_OBJECT
 public:
  explicit TReadVersion(IWorkerHost& host, QObject* parent = nullptr);
  // The records still in FoundList go with it.
  ~TReadVersion() override;

  // Body of the run: clears ErrorCode and LastAnswer, takes StartTick and KnownList, Scan().
  void Execute();
  void Scan();

  // Lines go to the host's log with the prefix of `serial` (0: none); the thread waits.
  void LogTextFromThread(TLogKind kind, int32_t serial, const std::string& text) override;
  bool StopRequested() const override { return isInterruptionRequested(); }
  using TIdentifyContext::LogFromThread;

  IWorkerHost& Host() { return host_; }

  uint32_t StartTick = 0;
  std::string LogText;
  TLogKind LogKind = lkNormal;
  int32_t LogSerial = 0;
  TDevList FoundList;             // owned
  TDevList* KnownList = nullptr;  // the host's DevList, borrowed
  int32_t LastAnswer = 0;
  int32_t Elapsed = 0;
  // The FTDI library listed an entry it could not read through every attempt, and the scan went
  // on without its devices.
  bool FtdiListGivenUp = false;

 protected:
  void run() override;

 private:
  // Adds the devices that the library of `kind` lists to FoundList. False when that library's
  // list failed or was given up (busy entries through every attempt, or the scan was asked to
  // stop): its known devices are then left alone.
  bool ListDevices(TDriverKind kind);

  IWorkerHost& host_;
};
