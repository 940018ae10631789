// A loader that does not start beside another: what each front end says and the status it exits
// with, for every reason the instance lock gives. One table, read by the window and by ztflash,
// so that the two refuse alike wherever they are started.
#pragma once

#include <QString>

#include "InstanceLock.h"

// Who is refused.
enum class LoaderFrontEnd { Window, Ztflash };

enum class SecondLoader {
  None,          // the lock is this loader's: it starts
  ZtflashHolds,  // ztflash holds the trackers
  WindowHolds,   // the window, or another loader that does not say, holds them
  LockFailed,    // the lock cannot be had at all: without it another loader could not see this one
};

// Exit statuses of a refused ztflash, part of its list of statuses (cli/ExitStatus.h).
inline constexpr int kZtflashBusyStatus = 5;
inline constexpr int kZtflashLockFailedStatus = 2;

struct LoaderRefusal {
  SecondLoader Reason = SecondLoader::None;
  // What the front end says (ztflash: the whole line, without its end); empty when it says
  // nothing: the window hands over to the window that runs, and that decides its status.
  QString Text;
  int ExitStatus = 0;
};

// What `frontEnd` does after `acquired` came from `lock`.
LoaderRefusal RefusalFor(const InstanceLock& lock, InstanceLock::AcquireResult acquired,
                         LoaderFrontEnd frontEnd);
