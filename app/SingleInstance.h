// One loader per user session: the instance lock (station/InstanceLock.h), and a local socket
// beside it through which a later start asks the running instance to come forward.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include "station/InstanceLock.h"

constexpr int kInstanceSignalTimeoutMs = 2000;  // how long it waits for the running one's answer

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // The lock file and the socket live in the user's own directory (InstanceDir()).
  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  using AcquireResult = InstanceLock::AcquireResult;
  // Takes the lock within kInstanceLockWaitMs and starts listening.
  AcquireResult Acquire();
  // After Failed: the directory at fault and why, or the system's reason, e.g. "Not a directory".
  QString FailureReason() const { return lock_.FailureReason(); }
  QString LockFilePath() const { return lock_.LockFilePath(); }
  // The application name recorded by the holder of the lock; empty when unknown.
  QString LockHolder() const { return lock_.Holder(); }
  // A later start: asks the running instance to restore and focus its window. True when that
  // instance confirmed.
  bool SignalRunningInstance();

  QString ServerName() const { return serverName_; }

 signals:
  // A later start asked for the window (main thread).
  void RestoreRequested();

 private:
  void AcceptConnections();

  InstanceLock lock_;
  QString serverName_;
  QLocalServer server_;
};
