// The one lock a loader holds on the trackers of its user: the window and ztflash take the same
// lock file, so that they never drive the same trackers at once. Qt Core only.
#pragma once

#include <QString>

inline constexpr char kInstanceMutexName[] = "ZTUSBFirmwareLoaderBaseMutex";
// Application name that ztflash records in the lock, so that the window can tell who holds it.
inline constexpr char kStationProgramName[] = "ztflash";

// "ZTUSBFirmwareLoaderBaseMutex-<uid>": the name of the lock and of the window's socket.
QString InstanceName();
// The lock file, in the temporary directory (TMPDIR).
QString InstanceLockPath();
// The application name recorded by the process that holds the lock now; empty when the lock is
// free or unreadable.
QString InstanceLockHolder();
