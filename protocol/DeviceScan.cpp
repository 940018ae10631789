#include "DeviceScan.h"

#include <exception>

#include "WriteResult.h"
#include "usb/LogText.h"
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

DeviceScan::DeviceScan(std::vector<KnownDevice> known, DriverLibs drivers, EventSink& sink)
    : known_(std::move(known)), drivers_(std::move(drivers)), sink_(sink) {}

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

void DeviceScan::LogException(const std::exception& e) {
  sink_.Emit(LineEvent{lkError, {}, FormatLogLine(kExceptionFormat, e.what()), {}});
}

void DeviceScan::Execute() {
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
    LogException(e);
  }

  ScanComparedEvent compared;
  compared.Scan = this;
  DevList probes;
  std::vector<const DevEntry*> probed;
  try {
    Compare(found, ftdiListed, qmListed, compared, probes, probed);
  } catch (const std::exception& e) {
    LogException(e);
    found.clear();
    compared.New.clear();
    probes.clear();
    probed.clear();
    compared.Probing.clear();
  }
  compared.FtdiListGivenUp = ftdiListGivenUp_;
  compared.Complete = {ftdiListed, qmListed};
  compared.ListsFailed = listsFailed_;
  compared.FtdiHeldElsewhere = ftdiHeld_;
  sink_.Emit(std::move(compared));

  // Every new device, and every known one to probe, at once: one that stays silent costs its
  // own time-outs, not the others'.
  {
    std::vector<std::jthread> identifications;
    while (!found.empty()) {
      std::unique_ptr<DevEntry> dev = found.Take(found[0]);
      try {
        identifications.emplace_back(
            [this, startTick](std::unique_ptr<DevEntry> d) { Identify(std::move(d), startTick); },
            std::move(dev));
      } catch (const std::exception& e) {
        // No thread for it: the device is not taken in, and the next scan tries it again.
        LogException(e);
      }
    }
    for (size_t i = 0; i < probed.size(); ++i) {
      std::unique_ptr<DevEntry> dev = probes.Take(probes[0]);
      try {
        identifications.emplace_back(
            [this](std::unique_ptr<DevEntry> d, const DevEntry* record) {
              Probe(std::move(d), record);
            },
            std::move(dev), probed[i]);
      } catch (const std::exception& e) {
        // Not asked this time: the record stays as it is.
        LogException(e);
        sink_.Emit(DeviceProbedEvent{probed[i], nullptr});
      }
    }
  }  // each thread joined

  sink_.Emit(ScanEndedEvent{this, static_cast<int32_t>(TickMs() - startTick)});
}

void DeviceScan::Identify(std::unique_ptr<DevEntry> dev, uint32_t startTick) {
  DeviceIdentification identification(sink_, stop_.get_token());
  // Its lines go with its outcome: a failure that is the same as the device's last one is said
  // once, lines and all.
  identification.HoldLines();
  bool identified = false;
  try {
    identified = IdentifyDevice(identification, *dev) && !StopRequested();
    // Its lines before it is taken in: one that cannot be told ends its identification as an
    // exception inside it would.
    if (identified) {
      for (LineEvent& line : identification.TakeHeldLines()) sink_.Emit(std::move(line));
    }
  } catch (const std::exception& e) {
    identified = false;
    LogException(e);
  }
  // Asked to stop when the front end closes: nothing more to tell.
  if (StopRequested()) return;
  if (identified) {
    sink_.Emit(DeviceIdentifiedEvent{std::move(dev)});
    return;
  }
  UnidentifiedDevice failed;
  failed.SerialText = dev->SerialText;
  failed.Driver = dev->Driver;
  failed.ErrorCode = identification.ErrorCode != 0 ? identification.ErrorCode : kScanNoAnswer;
  failed.Elapsed = static_cast<int32_t>(TickMs() - startTick);
  failed.Lines = identification.TakeHeldLines();
  sink_.Emit(std::move(failed));
}

void DeviceScan::Probe(std::unique_ptr<DevEntry> dev, const DevEntry* record) {
  DeviceIdentification identification(sink_, stop_.get_token());
  // Quiet unless it answers as its bootloader: a device still in its application, or not to be
  // opened, is asked again later and is nothing to tell.
  identification.HoldLines();
  bool answered = false;
  try {
    answered = ProbeDevice(identification, *dev);
  } catch (const std::exception&) {
    answered = false;
  }
  if (StopRequested()) return;
  if (!answered) {
    sink_.Emit(DeviceProbedEvent{record, nullptr});
    return;
  }
  for (LineEvent& line : identification.TakeHeldLines()) sink_.Emit(std::move(line));
  sink_.Emit(DeviceProbedEvent{record, std::move(dev)});
}

void DeviceScan::Compare(DevList& found, bool ftdiListed, bool qmListed,
                         ScanComparedEvent& compared, DevList& probes,
                         std::vector<const DevEntry*>& probed) {
  std::vector<DeviceKey> known;
  for (const KnownDevice& k : known_) known.push_back(k.Key);
  std::vector<DeviceKey> listed;
  for (const DevEntry* dev : found) listed.push_back(KeyOf(*dev));
  const ScanComparison comparison = CompareScan(known, listed, {ftdiListed, qmListed});

  for (const size_t k : comparison.Gone) {
    // Stopped from here, at once: the front end learns of it when it next drains.
    if (known_[k].Run.stop_possible()) known_[k].Run.request_stop();
    compared.Gone.push_back(known_[k].Record);
  }
  std::vector<const DevEntry*> toProbe;
  for (size_t i = 0; i < comparison.StillHere.size(); ++i) {
    const KnownDevice& k = known_[comparison.StillHere[i]];
    compared.StillHere.push_back(k.Record);
    if (!k.Probe || k.Record == nullptr) continue;
    toProbe.push_back(found[comparison.StillHereAt[i]]);
    probed.push_back(k.Record);
  }
  compared.Probing = probed;
  for (const size_t l : comparison.New) compared.New.push_back(listed[l]);
  compared.Listed = listed;

  std::vector<const DevEntry*> fresh;
  for (const size_t l : comparison.New) fresh.push_back(found[l]);
  for (const DevEntry* dev : toProbe) probes.push_back(found.Take(dev));
  DevList kept;
  for (const DevEntry* dev : fresh) kept.push_back(found.Take(dev));
  found = std::move(kept);
}

bool DeviceScan::ListDevices(DriverKind kind, DevList& found) {
  const DriverTable* table = drivers_.TableOf(kind);
  if (table == nullptr) return true;
  std::vector<ListedDevice> listed;
  const ListOutcome outcome = table->List(listed, [this] { return StopRequested(); });
  if (outcome == ListOutcome::Failed) {
    sink_.Emit(LineEvent{lkError, {}, kDriverErrorText, {}});
    listsFailed_.push_back(kind);
    return false;
  }
  if (outcome != ListOutcome::Listed) {
    if (outcome == ListOutcome::Abandoned && kind == dkFtdi) ftdiListGivenUp_ = true;
    return false;
  }
  for (const ListedDevice& device : listed) {
    // Not a tracker this station may open: named by the front end, and the others go on.
    if (device.HeldElsewhere) {
      ftdiHeld_.push_back(device.Location);
      continue;
    }
    found.push_back(std::make_unique<DevEntry>(device, *table));
  }
  return true;
}
