// One loader per user session: a lock file named after the instance mutex, and a local socket
// through which a later start asks the running instance to come forward.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include "InstanceLock.h"

constexpr int kInstanceLockWaitMs = 50;         // how long a start waits for the lock
constexpr int kInstanceSignalTimeoutMs = 2000;  // how long it waits for the running one's answer

class TSingleInstance : public QObject {
  Q_OBJECT
 public:
  // The lock file and the socket live in the temporary directory (TMPDIR), named after the
  // mutex and the user id.
  explicit TSingleInstance(QObject* parent = nullptr);
  ~TSingleInstance() override;

  enum class TAcquire {
    Taken,          // this process is the instance; it listens for later starts
    HeldByAnother,  // another instance holds the lock
    Failed          // the lock file cannot be made at all; FailureReason() says why
  };
  // Takes the lock within kInstanceLockWaitMs and starts listening.
  TAcquire Acquire();
  // After Failed: the system's reason, e.g. "Not a directory".
  QString FailureReason() const { return failureReason_; }
  QString LockFilePath() const { return lockPath_; }
  // A later start: asks the running instance to restore and focus its window. True when that
  // instance confirmed.
  bool SignalRunningInstance();

  QString ServerName() const { return serverName_; }

 signals:
  // A later start asked for the window (main thread).
  void RestoreRequested();

 private:
  void AcceptConnections();

  QString serverName_;
  QString lockPath_;
  QLockFile lock_;
  QString failureReason_;
  QLocalServer server_;
};
