// Small helpers of the benchmark program: clocks, statistics, process memory, the key=value lines
// a measuring child process hands to its parent, and the emulated bench's devices.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ztbench {

// The floor of a flash, which the device protocol sets: each 512-byte part is 9 pieces with 8
// pauses of 1 ms between them, and an FTDI read that finds the answer waits 1 ms more before it
// takes it (also after an erase).
constexpr double kQmPartFloorMs = 8;
constexpr double kFtdiPartFloorMs = 9;
constexpr double kFtdiEraseFloorMs = 1;

// Monotonic nanoseconds and milliseconds.
int64_t NowNs();
double NowMs();
// Processor time (user and system) of the whole process and of the calling thread, in seconds.
double ProcessCpuS();
double ThreadCpuS();

struct Stats {
  size_t Count = 0;
  double Median = 0;
  double P99 = 0;
  double Max = 0;
  double Mean = 0;
};
Stats Summarise(std::vector<double> values);

// A field of /proc/self/status in kB (VmHWM, VmRSS), -1 when missing.
long ProcStatusKb(const char* field);

// One result of a measuring run, printed as "key=value" on stdout for the parent.
void Emit(const std::string& key, double value);
void Emit(const std::string& key, const std::string& value);
using Results = std::map<std::string, std::string>;
// The key=value lines of a child's output; other lines are ignored.
Results ParseResults(const std::string& output);
double Number(const Results& results, const std::string& key, double fallback = -1);

// Which library the emulated trackers of a run sit on.
enum class LibraryMix { Ftdi, Qm, Half };
const char* MixName(LibraryMix mix);
bool ParseMix(const std::string& text, LibraryMix& mix);

constexpr uint32_t kBenchCpuId = 0x26013F37;  // 512 KiB map
constexpr int kFirstSerial = 100001;

// Empties the bench and plugs `devices` bootloader-mode trackers, serials from kFirstSerial; with
// LibraryMix::Half every second one is on the maker's library. The bench keeps no call or request
// log, so memory figures are the loader's. `latencyMs`: the latency timer of every FTDI chip (0: an
// ideal chip).
void PlugTrackers(int devices, LibraryMix mix, int latencyMs = 0);
bool OnMakersLibrary(int index, LibraryMix mix);

}  // namespace ztbench
