#include "BenchUsbStack.h"

#include <cstdio>
#include <thread>

#include "BenchCli.h"
#include "BenchSupport.h"
#include "protocol/Packet.h"

namespace ztbench {

namespace {

// The bare client flashing the run's trackers: each one's time over the floor.
bool RunClient(const BenchRun& run, const UsbStackPaths& paths,
               const std::vector<SectorWork>& sectors, double floorMs,
               std::vector<double>& ratios) {
  std::string list;
  for (const SectorWork& s : sectors) {
    list += (list.empty() ? "" : ",") + std::to_string(s.Index) + ":" + std::to_string(s.Start) +
            ":" + std::to_string(s.Size);
  }
  std::vector<std::string> command = {paths.Client, list};
  for (int i = 0; i < run.Devices; ++i) command.push_back(std::to_string(kFirstSerial + i));
  ratios.clear();
  double peakMb = 0;
  return RunOnBench(
      run, paths.EmulatorDir, command,
      [&](const std::string& line, double) {
        double ms = 0;
        int ok = 0;
        const size_t at = line.find(" ms=");
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, " ms=%lf ok=%d", &ms, &ok) == 2 && ok == 1) {
          ratios.push_back(ms / floorMs);
        }
      },
      peakMb);
}

}  // namespace

bool RunUsbStack(int devices, const UsbStackPaths& paths) {
  std::vector<SectorWork> sectors;
  if (!ImageWork(ZT_BUILTIN_IMAGE_FILE, sectors)) return false;
  int parts = 0;
  for (const SectorWork& s : sectors) parts += static_cast<int>(s.Size / kPartBytes);
  const double floorMs = FtdiFloorMs(parts, static_cast<int>(sectors.size()));

  bool ok = true;
  int failed = 0;
  for (const bool usb : {false, true}) {
    BenchRun run;
    run.Devices = devices;
    run.Mix = LibraryMix::Ftdi;
    // The library bench's chips are ideal unless told; the USB tier's start at 16 ms anyway.
    run.LatencyMs = 16;
    if (usb) run.ZtemuUsb = paths.ZtemuUsb;
    // ztflash and the bare client at the same time, each on a bench (and a bus) of its own, so
    // that both meet the same load of the machine.
    std::vector<double> client;
    bool clientOk = false;
    std::thread beside([&] { clientOk = RunClient(run, paths, sectors, floorMs, client); });
    CliOutcome program;
    ok &= FlashWithZtflash(run, {paths.Ztflash}, {"--ftdi-driver", "libftdi"}, paths.EmulatorDir,
                           program);
    beside.join();
    ok &= clientOk;
    failed += program.Failed + devices - static_cast<int>(client.size());
    const std::string tier = usb ? "usb" : "lib";
    Emit(tier + "_ratio", Summarise(program.Ratios).Median);
    Emit(tier + "_client_ratio", Summarise(client).Median);
  }
  Emit("devices", devices);
  Emit("parts", parts);
  Emit("client_floor_ms", floorMs);
  Emit("failed", failed);
  return ok && failed == 0;
}

}  // namespace ztbench
