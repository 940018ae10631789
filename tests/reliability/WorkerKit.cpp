#include "WorkerKit.h"

#include <QElapsedTimer>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "firmware/FirmwareImage.h"
#include "firmware/FirmwareImageWriter.h"
#include "tests/support/BenchDrivers.h"
#include "tests/support/FlashFacts.h"
#include "tests/support/WaitUntil.h"
#include "usb/DevList.h"

namespace {
std::vector<uint8_t> SmallBody() {
  std::vector<uint8_t> body(1024);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 13 + 5);
  return body;
}
}  // namespace

std::vector<uint8_t> SmallImage() {
  return BuildFirmwareImage("ZTQM-9.20", std::string("14.03.2024 10:30:00"), SmallBody());
}

std::vector<uint8_t> SmallImageFlash() {
  return flashfacts::FlashAfterRun(flashfacts::kCpu256x512, SmallBody());
}

BenchDevice PlugBootDevice(RecordingHost& host, ztemu::Driver driver, int32_t serial,
                           uint32_t cpuId,
                           const std::function<void(ztemu::DeviceConfig&)>& change) {
  ztemu::DeviceConfig config;
  config.Driver = driver;
  config.Serial = std::to_string(serial);
  config.CpuId = cpuId;
  if (change) change(config);
  BenchDevice device;
  device.Id = ztemu::Plug(config);
  const DriverKind kind = driver == ztemu::Driver::Ftdi ? dkFtdi : dkQm;
  auto* dev = new DevEntry({config.Serial, config.DevType}, *BenchTable(kind));
  AsBootloaderRecord(*dev, cpuId, config.Firmware, config.Bootloader);
  host.List.push_back(std::unique_ptr<DevEntry>(dev));
  device.Dev = dev;
  return device;
}

void FreshFlash(int id) {
  const uint32_t cpu = ztemu::Config(id).CpuId.value_or(kCpu512K);
  const uint32_t other = cpu == kCpu256x512 ? kCpu512K : kCpu256x512;
  ztemu::Configure(id, [&](ztemu::DeviceConfig& c) { c.CpuId = other; });
  ztemu::Configure(id, [&](ztemu::DeviceConfig& c) { c.CpuId = cpu; });
}

namespace {

struct SlotState {
  int Case = -1;
  int Run = 0;
  std::unique_ptr<FlashRun> Thread;
  QElapsedTimer Started;
  bool Dead = false;  // its run hung: the device is not used again
};

}  // namespace

int RunCases(RecordingHost& host, std::vector<BenchDevice>& devices, int cases,
             const BeforeRun& before, const AfterRun& after, int runTimeoutMs) {
  std::vector<SlotState> states(devices.size());
  std::vector<std::unique_ptr<FlashRun>> hungThreads;
  int nextCase = 0;
  int hangs = 0;

  // Starts the next run of the slot's case, or the first run of the next case; false when the
  // slot has nothing left to do.
  auto startNext = [&](size_t s) {
    SlotState& slot = states[s];
    while (true) {
      if (slot.Case < 0) {
        if (nextCase >= cases) return false;
        slot.Case = nextCase++;
        slot.Run = 0;
      }
      if (before(slot.Case, devices[s], slot.Run)) break;
      slot.Case = -1;
    }
    slot.Thread = std::make_unique<FlashRun>(*devices[s].Dev, host.LoadImage(*devices[s].Dev));
    slot.Started.start();
    slot.Thread->Start(host);
    return true;
  };

  // One round of the scheduler; false once every device has run its last case.
  auto step = [&] {
    bool busy = false;
    for (size_t s = 0; s < states.size(); ++s) {
      SlotState& slot = states[s];
      if (slot.Thread && host.Ended(slot.Thread.get())) {
        slot.Thread->Join();
        after(slot.Case, devices[s], slot.Run, *slot.Thread);
        slot.Thread.reset();
        ++slot.Run;
      } else if (slot.Thread && slot.Started.elapsed() > runTimeoutMs) {
        // A hang: the run is left to end on its own; its case is given up.
        ++hangs;
        slot.Thread->RequestStop();
        hungThreads.push_back(std::move(slot.Thread));
        slot.Dead = true;
      }
      if (slot.Dead) continue;
      if (!slot.Thread) {
        if (startNext(s)) busy = true;
      } else {
        busy = true;
      }
    }
    return busy;
  };
  // Without a deadline: each run has its own, and a hung one gives up its case above.
  WaitUntil([&] { return !step(); }, std::numeric_limits<int>::max());
  // Hung runs are waited for: they emit into the host, which must outlive them.
  for (auto& thread : hungThreads) thread->Join();
  return hangs;
}

int Parallel(int fallback) {
  const char* text = std::getenv("ZT_RELIABILITY_PARALLEL");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : fallback;
}
