// Flashes the built-in image into one bootloader-mode device of the emulated bench, then into two
// devices at once, and compares the times: flashing runs share nothing but the queue of their
// events, which the main thread drains, so two at once should take little longer than one.
//
// Run with the emulated libraries on the library path:
//   LD_LIBRARY_PATH=build/emulator build/bin/zt_bench_twoflash [rounds]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "emulator/EmuControl.h"
#include "firmware/FirmwareImage.h"
#include "protocol/EventQueue.h"
#include "protocol/FlashRun.h"
#include "usb/DriverLibs.h"

namespace {

constexpr uint32_t kBenchCpuId = 0x26013F37;  // 512 KiB map: the image covers sectors 10 to 19
constexpr double kGoalRatio = 1.3;

// The main thread's side of the runs: loads the built-in image, drains the runs' events as a
// front end does, counts lines, progress steps and ended runs.
class BenchHost : public QObject {
 public:
  explicit BenchHost(std::vector<uint8_t> image)
      : Queue([this] {
          QMetaObject::invokeMethod(
              this, [this] { Drain(); }, Qt::QueuedConnection);
        }),
        image_(std::move(image)) {}

  std::shared_ptr<const FlashImage> Load() {
    auto loaded = std::make_shared<FlashImage>();
    std::vector<uint8_t> bytes = image_;
    loaded->Loaded = ParseFirmwareImage(
        bytes.data(), static_cast<uint32_t>(bytes.size()), loaded->Version, loaded->Blocks,
        [](const std::string& line) { std::fprintf(stderr, "load: %s\n", line.c_str()); });
    return loaded;
  }

  void Drain() {
    for (const EngineEvent& event : Queue.TakeAll()) {
      if (const auto* line = std::get_if<LineEvent>(&event)) {
        ++Lines;
        if (line->Kind == lkError) std::fprintf(stderr, "error line: %s\n", line->Text.c_str());
      } else if (std::holds_alternative<ProgressEvent>(event)) {
        ++ProgressSteps;
      } else if (std::holds_alternative<RunEndedEvent>(event)) {
        ++Ended;
      }
    }
  }

  EventQueue Queue;
  long Lines = 0;
  long ProgressSteps = 0;
  int Ended = 0;

 private:
  std::vector<uint8_t> image_;
};

struct TimedRuns {
  double Ms = 0;
  bool Ok = true;
};

// Flashes `count` devices at once, each on its own bench device and thread.
TimedRuns FlashAtOnce(BenchHost& host, const DriverLibs& libs, int count, bool qm) {
  ztemu::Reset();
  std::vector<std::unique_ptr<DevEntry>> devs;
  std::vector<std::unique_ptr<FlashRun>> threads;
  for (int i = 0; i < count; ++i) {
    ztemu::DeviceConfig config;
    config.Driver = qm ? ztemu::Driver::Qm : ztemu::Driver::Ftdi;
    config.Serial = std::to_string(1000 + i);
    config.CpuId = kBenchCpuId;
    ztemu::Plug(config);
    const DriverKind kind = qm ? dkQm : dkFtdi;
    auto dev = std::make_unique<DevEntry>(ListedDevice{config.Serial, config.DevType},
                                          *libs.TableOf(kind));
    dev->BootMode = true;
    dev->ProcessorId = kBenchCpuId;
    dev->FwVersion.Parse(config.Firmware->c_str());
    dev->BootVersion.Parse(config.Bootloader->c_str());
    auto thread = std::make_unique<FlashRun>(*dev, host.Load());
    devs.push_back(std::move(dev));
    threads.push_back(std::move(thread));
  }

  QElapsedTimer timer;
  timer.start();
  host.Ended = 0;
  for (auto& t : threads) t->Start(host.Queue);
  // The main thread drains the events until every run has ended.
  while (host.Ended < count) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  TimedRuns result;
  result.Ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  for (auto& t : threads) {
    t->Join();
    if (t->Result().ResultCode != wrOk) {
      std::fprintf(stderr, "run on %d ended with %d\n", t->Device->SerialNumber(),
                   t->Result().ResultCode);
      result.Ok = false;
    }
  }
  return result;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  std::ifstream file(ZT_BUILTIN_IMAGE, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "no built-in image at %s\n", ZT_BUILTIN_IMAGE);
    return 2;
  }
  BenchHost host(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}));
  const DriverLibs libs = LoadDriverLibraries();
  if (!libs.Ftdi.Present() || !libs.Qm.Present()) {
    std::fprintf(stderr, "the emulated driver libraries are not on the library path\n");
    return 2;
  }
  ztemu::SetLogging(false);

  std::printf("%-8s %-8s %6s %12s %12s %8s\n", "library", "devices", "rounds", "median ms",
              "per device", "ratio");
  bool ok = true;
  double worstRatio = 0;
  for (bool qm : {false, true}) {
    const char* lib = qm ? "qm" : "ftdi";
    std::vector<double> one, two;
    for (int r = 0; r < rounds; ++r) {
      TimedRuns a = FlashAtOnce(host, libs, 1, qm);
      TimedRuns b = FlashAtOnce(host, libs, 2, qm);
      ok = ok && a.Ok && b.Ok;
      one.push_back(a.Ms);
      two.push_back(b.Ms);
    }
    const double m1 = Median(one), m2 = Median(two), ratio = m2 / m1;
    worstRatio = std::max(worstRatio, ratio);
    std::printf("%-8s %-8d %6d %12.1f %12.1f %8s\n", lib, 1, rounds, m1, m1, "");
    std::printf("%-8s %-8d %6d %12.1f %12.1f %8.2f\n", lib, 2, rounds, m2, m2 / 2, ratio);
  }
  std::printf("two at once / one: worst ratio %.2f (goal <= %.1f) %s\n", worstRatio, kGoalRatio,
              ok ? (worstRatio <= kGoalRatio ? "met" : "NOT met") : "with FAILED runs");
  return ok ? 0 : 1;
}
