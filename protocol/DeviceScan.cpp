#include "DeviceScan.h"

#include <exception>

#include "usb/Tick.h"

namespace {

constexpr char kDriverErrorText[] = "Ошибка в драйвере";
constexpr char kExceptionFormat[] = "Исключение \"%s\" при поиске устройств";

DeviceKey KeyOf(const DevEntry& dev) {
  return {dev.Driver, dev.SerialText};
}

}  // namespace

std::vector<KnownDevice> KnownDevicesOf(const DevList& records) {
  std::vector<KnownDevice> known;
  for (const DevEntry* dev : records) {
    known.push_back({dev, KeyOf(*dev), std::stop_source(std::nostopstate)});
  }
  return known;
}

DeviceScan::DeviceScan(std::vector<KnownDevice> known, EventSink& sink)
    : known_(std::move(known)), sink_(sink) {}

DeviceScan::~DeviceScan() {
  RequestStop();
  Join();
}

void DeviceScan::Start() {
  thread_ = std::jthread([this] { Execute(); });
}

void DeviceScan::Join() {
  if (thread_.joinable()) thread_.join();
}

void DeviceScan::Execute() {
  ErrorCode = 0;
  const uint32_t startTick = TickMs();
  DevList found;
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

  ScanEndedEvent ended;
  std::vector<const DevEntry*> unidentified;
  try {
    for (DevEntry* dev : found) {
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
  for (const DevEntry* dev : unidentified) found.Remove(dev);

  ended.ErrorCode = ErrorCode;
  ended.Elapsed = static_cast<int32_t>(TickMs() - startTick);
  ended.FtdiListGivenUp = ftdiListGivenUp_;
  ended.Found = std::move(found);
  sink_.Emit(std::move(ended));
}

void DeviceScan::Compare(DevList& found, bool ftdiListed, bool qmListed) {
  std::vector<DeviceKey> known;
  for (const KnownDevice& k : known_) known.push_back(k.Key);
  std::vector<DeviceKey> listed;
  for (const DevEntry* dev : found) listed.push_back(KeyOf(*dev));
  const ScanComparison comparison = CompareScan(known, listed, {ftdiListed, qmListed});

  if (!comparison.Gone.empty()) {
    ScanComparedEvent compared;
    for (const size_t k : comparison.Gone) {
      // Stopped from here, at once: the front end learns of it when it next drains.
      if (known_[k].Run.stop_possible()) known_[k].Run.request_stop();
      compared.Gone.push_back(known_[k].Record);
    }
    sink_.Emit(std::move(compared));
  }

  std::vector<const DevEntry*> fresh;
  for (const size_t l : comparison.New) fresh.push_back(found[l]);
  DevList kept;
  for (const DevEntry* dev : fresh) kept.push_back(found.Take(dev));
  found = std::move(kept);
}

bool DeviceScan::ListDevices(DriverKind kind, DevList& found) {
  const DriverTable* table = InstalledDriver(kind);
  if (table == nullptr) return true;
  std::vector<ListedDevice> listed;
  const ListOutcome outcome = table->List(listed, [this] { return StopRequested(); });
  if (outcome == ListOutcome::Failed) {
    Log(lkError, 0, kDriverErrorText);
    return false;
  }
  if (outcome != ListOutcome::Listed) {
    if (outcome == ListOutcome::Abandoned && kind == dkFtdi) ftdiListGivenUp_ = true;
    return false;
  }
  for (const ListedDevice& device : listed) {
    found.push_back(std::make_unique<DevEntry>(device.SerialText, device.DevType, kind, table));
  }
  return true;
}
