/*
 * Measures the device channel without the window. It first times how long a requested 1 ms sleep
 * really takes, then times each write exchange against one emulated tracker, on the FTDI library
 * first and then on the maker's library. RunChannel drives both measurements and prints each
 * figure through Emit as a key=value line. TimeParts plugs a fresh single-tracker bench for each
 * library, so the two library runs share no device state.
 */
#include "BenchChannel.h"

#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "protocol/Exchange.h"
#include "protocol/SectorMap.h"
#include "usb/DevChannel.h"
#include "usb/DriverLibs.h"
#include "usb/Tick.h"

namespace ztbench {

namespace {

// Number of 1 ms sleeps sampled; their spread gives the median, p99 and max besides the mean.
constexpr int kPauses = 5000;

// Writes `parts` parts sector after sector from the profile's first sector, erasing each sector
// first, and returns the time of each write exchange in ms; empty when one failed.
std::vector<double> TimeParts(const DriverLibs& libs, bool qm, int parts, double& cpuUsPerPart) {
  // One tracker with serial kFirstSerial and the default latency of 0 ms, which is the device the
  // connection below opens.
  PlugTrackers(1, qm ? LibraryMix::Qm : LibraryMix::Ftdi);
  const DeviceProfile* profile = FindDeviceProfile(kBenchCpuId);
  DevConnection dev(std::to_string(kFirstSerial), qm ? 1 : kFtdiDevType,
                    libs.TableOf(qm ? dkQm : dkFtdi));
  std::vector<double> times;
  if (profile == nullptr || !DevOpen(dev)) return times;
  const uint16_t eraseCode = profile->SecondCommandSet ? ERASE_SECTOR_2 : ERASE_SECTOR;
  const uint16_t writeCode = profile->SecondCommandSet ? WRITE_PART_2 : WRITE_PART;
  const std::vector<uint8_t> payload(kPartBytes, 0x5A);
  uint8_t answer[kPacketHeaderBytes];
  int32_t last = 0;
  uint16_t status = 0;
  bool ok = true;
  // Thread CPU time covers the erases as well as the writes but is divided by the write count: 5
  // ms of CPU over 100 writes gives 50 µs a part.
  const double cpu0 = ThreadCpuS();
  for (int32_t s = profile->FirstSector; ok && s <= profile->LastSector; ++s) {
    const Sector& sector = profile->Map->Sectors[s];
    ok = ExchangeWithAttempts(dev, BuildPacket(eraseCode, static_cast<uint16_t>(s), sector.Start),
                              false, answer, last, status);
    for (uint32_t at = sector.Start; ok && at < sector.Start + sector.Size; at += kPartBytes) {
      const std::vector<uint8_t> request =
          BuildPacket(writeCode, static_cast<uint16_t>(s), at, payload.data(), kPartBytes);
      const int64_t t0 = NowNs();
      ok = ExchangeWithAttempts(dev, request, true, answer, last, status);
      // The time is kept even for a failed exchange; the whole list is dropped at the end when ok
      // is false.
      times.push_back(static_cast<double>(NowNs() - t0) / 1e6);
      // Stops after exactly `parts` writes, and the outer check below keeps the next sector from
      // starting; with parts of zero or less neither check matches and every sector of the profile
      // is written.
      if (static_cast<int>(times.size()) == parts) break;
    }
    if (static_cast<int>(times.size()) == parts) break;
  }
  cpuUsPerPart =
      times.empty() ? 0 : (ThreadCpuS() - cpu0) * 1e6 / static_cast<double>(times.size());
  DevClose(dev);
  if (!ok) times.clear();
  return times;
}

}  // namespace

bool RunChannel(int parts) {
  std::vector<double> pauses;
  for (int i = 0; i < kPauses; ++i) {
    const int64_t t0 = NowNs();
    SleepMs(1);
    pauses.push_back(static_cast<double>(NowNs() - t0) / 1e6);
  }
  const Stats p = Summarise(pauses);
  // The mean takes in the rare pauses that the machine stretches by tens of milliseconds: no run
  // of pauses can beat it.
  Emit("pause_mean_ms", p.Mean);
  Emit("pause_median_ms", p.Median);
  Emit("pause_p99_ms", p.P99);
  Emit("pause_max_ms", p.Max);

  const DriverLibs libs = LoadDriverLibraries();
  if (!libs.Ftdi.Present() || !libs.Qm.Present()) {
    std::fprintf(stderr, "the emulated driver libraries were not found\n");
    return false;
  }
  bool ok = true;
  // FTDI is measured first, then the maker's library, each on a bench plugged afresh by TimeParts.
  for (bool qm : {false, true}) {
    double cpuUs = 0;
    const std::vector<double> times = TimeParts(libs, qm, parts, cpuUs);
    const std::string lib = qm ? "qm" : "ftdi";
    if (times.empty()) {
      std::fprintf(stderr, "the %s exchange failed\n", lib.c_str());
      ok = false;
      // A failing library does not stop the other from being measured, but the run as a whole
      // returns false.
      continue;
    }
    const Stats t = Summarise(times);
    const double floorMs = qm ? kQmPartFloorMs : kFtdiPartFloorMs;
    Emit("part_ms_median_" + lib, t.Median);
    Emit("part_ms_p99_" + lib, t.P99);
    // Mean over floor: a mean of 9.9 ms on FTDI against its 9 ms floor gives 1.1.
    Emit("part_ratio_" + lib, t.Mean / floorMs);
    Emit("part_cpu_us_" + lib, cpuUs);
  }
  return ok;
}

}  // namespace ztbench
