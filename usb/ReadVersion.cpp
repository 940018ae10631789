// The device scan: list both libraries, compare with the host's device list under its lock,
// identify the new devices.
#include "ReadVersion.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "DriverLibs.h"
#include "ScanComparison.h"
#include "Tick.h"
#include "WorkerHost.h"
#include "protocol/Identify.h"

namespace {

constexpr char kDriverErrorText[] = "Ошибка в драйвере";
constexpr char kExceptionFormat[] = "Исключение \"%s\" при поиске устройств";

std::vector<TDeviceKey> DeviceKeys(const TDevList& list) {
  std::vector<TDeviceKey> keys;
  keys.reserve(list.size());
  for (const TDevEntry* dev : list) keys.push_back({dev->Driver, dev->SerialText});
  return keys;
}

}  // namespace

TReadVersion::TReadVersion(IWorkerHost& host, QObject* parent) : QThread(parent), host_(host) {}

TReadVersion::~TReadVersion() = default;

void TReadVersion::run() {
  Execute();
}

void TReadVersion::Execute() {
  ErrorCode = 0;
  LastAnswer = 0;
  StartTick = GetTickCount32();
  KnownList = &host_.GetDevList();
  Scan();
}

void TReadVersion::Scan() {
  // A library whose list failed says nothing about its devices: they are neither present nor
  // gone, and their runs go on.
  bool ftdiListed = false;
  bool qmListed = false;
  try {
    ftdiListed = ListDevices(dkFtdi);
    qmListed = ListDevices(dkQm);
  } catch (const std::exception& e) {
    LogFromThread(lkError, 0, kExceptionFormat, e.what());
  }

  // Nothing may log or wait for the host while the lock is held: the host takes the same lock.
  std::string compareError;
  bool compareFailed = false;
  std::vector<const TDevEntry*> stillListed;  // records of FoundList that known devices took
  {
    std::lock_guard<std::mutex> lock(host_.GetDevListLock());
    try {
      const TScanComparison comparison =
          CompareScan(DeviceKeys(*KnownList), DeviceKeys(FoundList), {ftdiListed, qmListed});
      for (const size_t k : comparison.Gone) {
        TDevEntry* known = (*KnownList)[k];
        if (IFlashRun* flash = known->WriteThread.load()) flash->RequestStop();
        known->Disconnected = true;
      }
      std::vector<bool> isNew(FoundList.size(), false);
      for (const size_t f : comparison.New) isNew[f] = true;
      for (size_t f = 0; f < FoundList.size(); ++f) {
        if (!isNew[f]) stillListed.push_back(FoundList[f]);
      }
    } catch (const std::exception& e) {
      compareError = e.what();
      compareFailed = true;
    }
  }
  for (const TDevEntry* dev : stillListed) FoundList.Remove(dev);
  if (compareFailed) LogFromThread(lkError, 0, kExceptionFormat, compareError.c_str());

  try {
    for (TDevEntry* dev : FoundList) {
      // Asked to stop when the window closes: the devices not yet queried stay unidentified.
      if (isInterruptionRequested()) break;
      IdentifyDevice(*this, *dev);
    }
  } catch (const std::exception& e) {
    LogFromThread(lkError, 0, kExceptionFormat, e.what());
  }

  Elapsed = static_cast<int32_t>(GetTickCount32() - StartTick);
}

bool TReadVersion::ListDevices(TDriverKind kind) {
  const TDriverTable* table = InstalledDriver(kind);
  if (table == nullptr) return true;
  std::vector<TListedDevice> listed;
  const TListOutcome outcome = table->List(listed, [this] { return isInterruptionRequested(); });
  if (outcome == TListOutcome::Failed) {
    LogFromThread(lkError, 0, kDriverErrorText);
    return false;
  }
  if (outcome != TListOutcome::Listed) {
    if (outcome == TListOutcome::Abandoned && kind == dkFtdi) FtdiListGivenUp = true;
    return false;
  }
  for (const TListedDevice& device : listed) {
    FoundList.push_back(
        std::make_unique<TDevEntry>(device.SerialText, device.DevType, kind, table));
  }
  return true;
}

void TReadVersion::LogTextFromThread(TLogKind kind, int32_t serial, const std::string& text) {
  LogKind = kind;
  LogText = text;
  LogSerial = serial;
  HostCall(host_, [this] { host_.LogDevText(LogKind, LogSerial, LogText); });
}
