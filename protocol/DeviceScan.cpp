#include "DeviceScan.h"

#include <exception>

#include "usb/Tick.h"

namespace {

constexpr char kDriverErrorText[] = "Ошибка в драйвере";
constexpr char kExceptionFormat[] = "Исключение \"%s\" при поиске устройств";

TDeviceKey KeyOf(const TDevEntry& dev) {
  return {dev.Driver, dev.SerialText};
}

}  // namespace

std::vector<TKnownDevice> KnownDevicesOf(const TDevList& records) {
  std::vector<TKnownDevice> known;
  for (const TDevEntry* dev : records) {
    known.push_back({dev, KeyOf(*dev), std::stop_source(std::nostopstate)});
  }
  return known;
}

TDeviceScan::TDeviceScan(std::vector<TKnownDevice> known, TEventSink& sink)
    : known_(std::move(known)), sink_(sink) {}

TDeviceScan::~TDeviceScan() {
  RequestStop();
  Join();
}

void TDeviceScan::Start() {
  thread_ = std::jthread([this] { Execute(); });
}

void TDeviceScan::Join() {
  if (thread_.joinable()) thread_.join();
}

void TDeviceScan::Execute() {
  ErrorCode = 0;
  const uint32_t startTick = GetTickCount32();
  TDevList found;
  // A library whose list failed says nothing about its devices: they are neither present nor
  // gone, and their runs go on.
  bool ftdiListed = false;
  bool qmListed = false;
  try {
    ftdiListed = ListDevices(dkFtdi, found);
    qmListed = ListDevices(dkQm, found);
  } catch (const std::exception& e) {
    Log(lkError, 0, kExceptionFormat, e.what());
  }

  try {
    Compare(found, ftdiListed, qmListed);
  } catch (const std::exception& e) {
    Log(lkError, 0, kExceptionFormat, e.what());
  }

  TScanEndedEvent ended;
  std::vector<const TDevEntry*> unidentified;
  try {
    for (TDevEntry* dev : found) {
      // Asked to stop when the front end closes: the devices not yet queried stay unidentified.
      if (StopRequested()) break;
      if (!IdentifyDevice(*this, *dev) && isolateFailures_) {
        ended.Unidentified.push_back({dev->SerialText, dev->Serial, dev->Driver, ErrorCode});
        unidentified.push_back(dev);
        ErrorCode = 0;  // the next device is identified as if this one were not there
      }
    }
  } catch (const std::exception& e) {
    Log(lkError, 0, kExceptionFormat, e.what());
  }
  // Not taken in: the next scan finds them new and tries them again.
  for (const TDevEntry* dev : unidentified) found.Remove(dev);

  ended.ErrorCode = ErrorCode;
  ended.Elapsed = static_cast<int32_t>(GetTickCount32() - startTick);
  ended.FtdiListGivenUp = ftdiListGivenUp_;
  ended.Found = std::move(found);
  sink_.Emit(std::move(ended));
}

void TDeviceScan::Compare(TDevList& found, bool ftdiListed, bool qmListed) {
  std::vector<TDeviceKey> known;
  for (const TKnownDevice& k : known_) known.push_back(k.Key);
  std::vector<TDeviceKey> listed;
  for (const TDevEntry* dev : found) listed.push_back(KeyOf(*dev));
  const TScanComparison comparison = CompareScan(known, listed, {ftdiListed, qmListed});

  if (!comparison.Gone.empty()) {
    TScanComparedEvent compared;
    for (const size_t k : comparison.Gone) {
      // Stopped from here, at once: the front end learns of it when it next drains.
      if (known_[k].Run.stop_possible()) known_[k].Run.request_stop();
      compared.Gone.push_back(known_[k].Record);
    }
    sink_.Emit(std::move(compared));
  }

  std::vector<const TDevEntry*> fresh;
  for (const size_t l : comparison.New) fresh.push_back(found[l]);
  TDevList kept;
  for (const TDevEntry* dev : fresh) kept.push_back(found.Take(dev));
  found = std::move(kept);
}

bool TDeviceScan::ListDevices(TDriverKind kind, TDevList& found) {
  const TDriverTable* table = InstalledDriver(kind);
  if (table == nullptr) return true;
  std::vector<TListedDevice> listed;
  const TListOutcome outcome = table->List(listed, [this] { return StopRequested(); });
  if (outcome == TListOutcome::Failed) {
    Log(lkError, 0, kDriverErrorText);
    return false;
  }
  if (outcome != TListOutcome::Listed) {
    if (outcome == TListOutcome::Abandoned && kind == dkFtdi) ftdiListGivenUp_ = true;
    return false;
  }
  for (const TListedDevice& device : listed) {
    found.push_back(std::make_unique<TDevEntry>(device.SerialText, device.DevType, kind, table));
  }
  return true;
}
