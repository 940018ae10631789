/*
 * Implements the benchmark's shared helpers: clocks read through clock_gettime, order statistics
 * over a sample, a lookup in /proc/self/status, the key=value result lines, and the setup of the
 * emulated bench through ztemu. A child prints its results with Emit and the parent reads them
 * back with ParseResults and Number, so these functions form the two ends of one line format.
 */
#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <numeric>
#include <sstream>

#include "emulator/EmuControl.h"

namespace ztbench {

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole seconds scaled to ns plus the ns part, read from a monotonic clock so stamps never go
  // backwards.
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double NowMs() {
  return static_cast<double>(NowNs()) / 1e6;
}

namespace {
double ClockS(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
}  // namespace

double ProcessCpuS() {
  return ClockS(CLOCK_PROCESS_CPUTIME_ID);
}

double ThreadCpuS() {
  return ClockS(CLOCK_THREAD_CPUTIME_ID);
}

// Takes the vector by value, so the caller's order is untouched; an empty input returns all zeros
// with Count 0.
Stats Summarise(std::vector<double> values) {
  Stats s;
  s.Count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const auto at = [&](double fraction) {
    // Nearest rank: the index is ceil(fraction × Count) less one. With 10 values, ceil(9.9) = 10
    // picks values[9], the max; with one value, ceil(0.99) = 1 picks values[0].
    const size_t index = static_cast<size_t>(std::ceil(fraction * static_cast<double>(s.Count)));
    return values[std::min(s.Count - 1, index == 0 ? 0 : index - 1)];
  };
  // An even count averages the two middle values: {1, 2, 3, 4} gives 2.5.
  s.Median =
      s.Count % 2 ? values[s.Count / 2] : (values[s.Count / 2 - 1] + values[s.Count / 2]) / 2;
  s.P99 = at(0.99);
  s.Max = values.back();
  s.Mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(s.Count);
  return s;
}

long ProcStatusKb(const char* field) {
  FILE* file = std::fopen("/proc/self/status", "r");
  if (file == nullptr) return -1;
  char line[256];
  long kb = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, file) != nullptr) {
    // The name must be followed at once by a colon, so it does not match a longer field name that
    // begins with it; strtol skips the spaces before the number.
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      kb = std::strtol(line + length + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(file);
  return kb;
}

void Emit(const std::string& key, double value) {
  std::printf("%s=%.4f\n", key.c_str(), value);
  // stdout into a pipe is fully buffered, so flushing hands each line to the parent as soon as it
  // is printed.
  std::fflush(stdout);
}

void Emit(const std::string& key, const std::string& value) {
  std::printf("%s=%s\n", key.c_str(), value.c_str());
  std::fflush(stdout);
}

Results ParseResults(const std::string& output) {
  Results results;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    // Skips lines without '=', with an empty key, or with a space before the '=', so 'a b=c' and
    // plain messages are dropped; a repeated key keeps its last value.
    if (eq == std::string::npos || eq == 0 || line.find(' ') < eq) continue;
    results[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return results;
}

double Number(const Results& results, const std::string& key, double fallback) {
  const auto it = results.find(key);
  if (it == results.end()) return fallback;
  char* end = nullptr;
  const double value = std::strtod(it->second.c_str(), &end);
  // The fallback is returned when no number starts the text; a prefix such as '1.5x' still reads
  // as 1.5.
  return end == it->second.c_str() ? fallback : value;
}

const char* MixName(LibraryMix mix) {
  switch (mix) {
    case LibraryMix::Ftdi:
      return "ftdi";
    case LibraryMix::Qm:
      return "qm";
    case LibraryMix::Half:
      return "half";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

// Exact, case-sensitive match on the names above; mix is left unchanged when nothing matches.
bool ParseMix(const std::string& text, LibraryMix& mix) {
  for (LibraryMix m : {LibraryMix::Ftdi, LibraryMix::Qm, LibraryMix::Half}) {
    if (text == MixName(m)) {
      mix = m;
      return true;
    }
  }
  return false;
}

bool OnMakersLibrary(int index, LibraryMix mix) {
  // With Half, odd indexes go to the maker's library: 0 is ftdi, 1 is qm, 2 is ftdi.
  return mix == LibraryMix::Qm || (mix == LibraryMix::Half && index % 2 == 1);
}

void PlugTrackers(int devices, LibraryMix mix, int latencyMs) {
  // Logging is switched off and earlier devices are removed before plugging, so each call starts
  // from an empty bench.
  ztemu::SetLogging(false);
  ztemu::Reset();
  for (int i = 0; i < devices; ++i) {
    ztemu::DeviceConfig config;
    config.Driver = OnMakersLibrary(i, mix) ? ztemu::Driver::Qm : ztemu::Driver::Ftdi;
    config.Serial = std::to_string(kFirstSerial + i);
    config.CpuId = kBenchCpuId;
    // Latency is set only on FTDI devices, narrowed to uint8_t.
    if (config.Driver == ztemu::Driver::Ftdi) config.LatencyMs = static_cast<uint8_t>(latencyMs);
    ztemu::Plug(config);
  }
}

}  // namespace ztbench
