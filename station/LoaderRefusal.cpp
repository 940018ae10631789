#include "LoaderRefusal.h"

#include <QDir>

namespace {

struct RefusalRow {
  SecondLoader Reason;
  LoaderFrontEnd FrontEnd;
  // %1 the lock file, %2 the reason it cannot be had.
  const char* Text;
  int ExitStatus;
};

// The window leaves without a word of its own when another window runs: it asks that one to come
// to the front instead. ztflash in the window is said, but is no failure of the start.
constexpr RefusalRow kRefusals[] = {
    {SecondLoader::ZtflashHolds, LoaderFrontEnd::Window,
     "Приборы заняты: работает ztflash. Дождитесь его завершения.", 0},
    {SecondLoader::WindowHolds, LoaderFrontEnd::Window, "", 0},
    {SecondLoader::LockFailed, LoaderFrontEnd::Window, "Не удалось создать файл блокировки %1: %2",
     1},
    {SecondLoader::ZtflashHolds, LoaderFrontEnd::Ztflash,
     "ztflash: another ztflash holds the devices; try again when it has ended", kZtflashBusyStatus},
    {SecondLoader::WindowHolds, LoaderFrontEnd::Ztflash,
     "ztflash: the loader's window (or another loader) holds the devices; try again when it has "
     "ended",
     kZtflashBusyStatus},
    {SecondLoader::LockFailed, LoaderFrontEnd::Ztflash,
     "ztflash: the lock file %1 cannot be used: %2", kZtflashLockFailedStatus},
};

SecondLoader ReasonFor(const InstanceLock& lock, InstanceLock::AcquireResult acquired) {
  switch (acquired) {
    case InstanceLock::AcquireResult::Taken:
      return SecondLoader::None;
    case InstanceLock::AcquireResult::HeldByAnother:
      return lock.Holder() == QLatin1String(kStationProgramName) ? SecondLoader::ZtflashHolds
                                                                 : SecondLoader::WindowHolds;
    case InstanceLock::AcquireResult::Failed:
      break;
  }
  return SecondLoader::LockFailed;
}

}  // namespace

LoaderRefusal RefusalFor(const InstanceLock& lock, InstanceLock::AcquireResult acquired,
                         LoaderFrontEnd frontEnd) {
  LoaderRefusal refusal;
  refusal.Reason = ReasonFor(lock, acquired);
  for (const RefusalRow& row : kRefusals) {
    if (row.Reason != refusal.Reason || row.FrontEnd != frontEnd) continue;
    refusal.Text = QString::fromUtf8(row.Text);
    if (refusal.Reason == SecondLoader::LockFailed) {
      refusal.Text =
          refusal.Text.arg(QDir::toNativeSeparators(lock.LockFilePath()), lock.FailureReason());
    }
    refusal.ExitStatus = row.ExitStatus;
  }
  return refusal;
}
