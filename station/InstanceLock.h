// The one lock a loader holds on the trackers of its user: the window and ztflash take the same
// lock, so that they never drive the same trackers at once (platform/SessionLock.h). Where the
// system keeps it in a folder (Linux), it lives, with the window's socket, in a directory that
// only this user may write: $XDG_RUNTIME_DIR, or where that is unset, a directory of the
// program's own under /tmp. Qt Core only.
#pragma once

#include <QString>

#include "platform/SessionLock.h"

inline constexpr char kInstanceMutexName[] = "ZTUSBFirmwareLoaderBaseMutex";
// Application name that ztflash records in the lock, so that the window can tell who holds it.
inline constexpr char kStationProgramName[] = "ztflash";
// How long a start waits for the lock.
inline constexpr int kInstanceLockWaitMs = 50;

// The directory of the lock and the socket, and why it may not be used (empty when it may).
struct InstanceDirLookup {
  QString Path;
  QString Problem;
};

// $XDG_RUNTIME_DIR when it is set, else the program's own directory (made when missing). One
// place per user whatever TMPDIR says, so that two loaders of one user always meet.
InstanceDirLookup InstanceDir();
// Checks a runtime directory that the session gave: a directory of this user that neither group
// nor others may write. The problem in words, empty when it may be used.
QString RuntimeDirProblem(const QString& path);
// Makes the program's own directory (mode 0700) when it is missing, then checks it: a directory,
// not a symbolic link, of this user, mode 0700. The problem in words, empty when it may be used.
QString OwnDirProblem(const QString& path);

class InstanceLock {
 public:
  enum class AcquireResult {
    Taken,          // this process holds the lock until it ends
    HeldByAnother,  // another loader of this user holds it
    Failed          // it cannot be had at all; FailureReason() says why
  };

  InstanceLock();
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock within kInstanceLockWaitMs. A lock left by a process that is gone is taken
  // over; a live holder keeps it however long it runs.
  AcquireResult Acquire();
  // Gives the lock up before the process ends (the destructor does too).
  void Release();
  // The lock file (on Windows the mutex's name), for messages.
  QString LockFilePath() const;
  // The window's socket, beside the lock file.
  QString SocketPath() const;
  // After Failed: the directory and what is wrong with it, or the system's reason.
  QString FailureReason() const { return failureReason_; }
  // The application name recorded by the process that holds the lock now; empty when the lock
  // is free or unreadable.
  QString Holder() const;
  // The process that holds the lock now, where the system tells it (Linux: the lock file records
  // it); 0 when the lock is free or no one tells.
  qint64 HolderPid() const;

 private:
  // Where the lock lives (Linux), and what is wrong with it.
  InstanceDirLookup dir_;
  platform::SessionLock lock_;
  QString failureReason_;
};
