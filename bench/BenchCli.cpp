/*
 * Runs a program as a child process against an emulated bench of its own and turns its output into
 * per-tracker timings. ImageWork derives from the built-in image the sectors one tracker erases
 * and writes, which gives the part and erase counts behind each floor. RunOnBench writes the bench
 * scenario, builds the child's environment and argument list, spawns it with stdout on a pipe and
 * stamps each line on arrival. FlashWithZtflash feeds it ztflash's JSON events and turns start and
 * done stamps into ratios, which RunCli prints as key=value lines.
 */
#include "BenchCli.h"
#include "BenchSupport.h"

#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <map>
#include <vector>

#include "firmware/FirmwareImage.h"
#include "protocol/Packet.h"
#include "protocol/SectorMap.h"

extern char** environ;

namespace ztbench {

namespace {

constexpr int kPollMs = 1000;

// Arrival stamps of one tracker's start and done events in ms, where -1 means that event was never
// seen; Ftdi selects the floor and Ok comes from the done event's result_code.
struct Times {
  double StartMs = -1;
  double DoneMs = -1;
  bool Ftdi = false;
  bool Ok = false;
};

// Writes the scenario JSON by hand: one entry per device with its driver, a serial counted from
// kFirstSerial and the CPU id as eight uppercase hex digits. With Half, device 0 is ftdi 100001
// and device 1 is qm 100002. latency_ms appears only for FTDI devices and only when LatencyMs is
// not negative.
void WriteScenario(const std::string& path, const BenchRun& run) {
  std::ofstream out(path);
  out << "{\"devices\": [";
  for (int i = 0; i < run.Devices; ++i) {
    char cpu[16];
    std::snprintf(cpu, sizeof cpu, "0x%08X", kBenchCpuId);
    const bool qm = OnMakersLibrary(i, run.Mix);
    out << (i ? ", " : "") << "{\"driver\": \"" << (qm ? "qm" : "ftdi") << "\", \"serial\": \""
        << kFirstSerial + i << "\", \"cpu_id\": \"" << cpu << "\"";
    if (!qm && run.LatencyMs >= 0) out << ", \"latency_ms\": " << run.LatencyMs;
    out << "}";
  }
  out << "]}";
}

}  // namespace

bool ImageWork(const std::string& imagePath, std::vector<SectorWork>& sectors) {
  std::ifstream in(imagePath, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  FirmwareVersion version, boot;
  FirmwareBlockList blocks;
  // An unreadable or empty file yields no bytes and the result is false; the parser's and the
  // preparation's messages are discarded.
  if (bytes.empty() || !ParseFirmwareImage(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                           version, blocks, [](const std::string&) {})) {
    return false;
  }
  boot.Parse("ZTQM-1.05");
  PreparedImage prepared;
  if (PrepareImage(kBenchCpuId, boot, blocks, prepared, [](const std::string&) {}) != 0) {
    return false;
  }
  sectors.clear();
  for (int32_t i = prepared.FirstSector; i <= prepared.LastSector; ++i) {
    const Sector& s = prepared.Map->Sectors[i];
    // Sectors left without data are skipped, so the list holds only the sectors actually erased
    // and written, and its length is the erase count.
    if (!SectorHasData(prepared.Image.data() + s.Start, s.Size)) continue;
    sectors.push_back({static_cast<uint16_t>(i), s.Start, s.Size});
  }
  return true;
}

double FtdiFloorMs(int parts, int erases) {
  // For example, 100 parts and 4 erases give 100 × 9 + 4 × 1 = 904 ms.
  return parts * kFtdiPartFloorMs + erases * kFtdiEraseFloorMs;
}

bool RunOnBench(const BenchRun& run, const std::string& emulatorDir,
                const std::vector<std::string>& programAndArgs,
                const std::function<void(const std::string& line, double atMs)>& onLine,
                double& peakRssMb) {
  QTemporaryDir dir;
  if (!dir.isValid() || programAndArgs.empty()) return false;
  const std::string base = dir.path().toStdString();
  const std::string scenario = base + "/bench.json";
  WriteScenario(scenario, run);

  std::vector<std::string> envText;
  // The parent's environment is copied without the variables set below, so the child sees only
  // this run's library path, scenario, temporary directory and runtime directory.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.rfind("LD_LIBRARY_PATH=", 0) == 0 || v.rfind("WINEPATH=", 0) == 0 ||
        v.rfind("ZTEMU_", 0) == 0 || v.rfind("TMPDIR=", 0) == 0 ||
        v.rfind("XDG_RUNTIME_DIR=", 0) == 0) {
      continue;
    }
    envText.push_back(v);
  }
  // A Windows build's ztflash under Wine finds the emulated DLLs beside it, where that build
  // put them.
  envText.push_back("LD_LIBRARY_PATH=" + emulatorDir);
  envText.push_back("ZTEMU_SCENARIO=" + scenario);
  envText.push_back("ZTEMU_LOG=0");
  envText.push_back("TMPDIR=" + base);
  envText.push_back("XDG_RUNTIME_DIR=" + base);  // the instance lock of this run alone
  std::vector<char*> envp;
  for (std::string& v : envText) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> words;
  // Under ztemu-usb the command becomes ztemu-usb SCENARIO -- PROGRAM ARGS; argv[0] must be a
  // path, since posix_spawn does not search PATH.
  if (!run.ZtemuUsb.empty()) words = {run.ZtemuUsb, scenario, "--"};
  words.insert(words.end(), programAndArgs.begin(), programAndArgs.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  // Only as its stdout: a copy under another number would outlive the child in whatever it
  // starts and leaves behind (Wine's server and services), and the pipe would never end.
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    return false;
  }

  // Each line is stamped as it arrives; the pipe is read at once, so the stamp is the line's.
  std::string pending;
  char buffer[65536];
  for (;;) {
    pollfd p{pipeFds[0], POLLIN, 0};
    // A quiet second just polls again; the loop ends only on end of file or a read error.
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    const double now = NowMs();
    pending.append(buffer, static_cast<size_t>(n));
    // Partial lines stay in pending across reads, and all complete lines from one read share that
    // read's stamp; a last line without a newline is never handed on.
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      onLine(pending.substr(0, end), now);
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  peakRssMb = usage.ru_maxrss / 1024.0;  // ru_maxrss is in KiB on Linux
  // A child ended by a signal counts as a failure, like a nonzero exit.
  const bool exitedOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!exitedOk) std::fprintf(stderr, "%s ended with status %d\n", argv[0], status);
  return exitedOk;
}

bool FlashWithZtflash(const BenchRun& run, const std::vector<std::string>& ztflash,
                      const std::vector<std::string>& extra, const std::string& emulatorDir,
                      CliOutcome& outcome) {
  std::vector<SectorWork> sectors;
  if (!ImageWork(ZT_BUILTIN_IMAGE_FILE, sectors)) {
    std::fprintf(stderr, "the built-in image could not be prepared\n");
    return false;
  }
  outcome = {};
  // Parts follow from sector sizes: with 512-byte parts, an 8 KiB sector counts 16.
  outcome.Erases = static_cast<int>(sectors.size());
  for (const SectorWork& s : sectors) outcome.Parts += static_cast<int>(s.Size / kPartBytes);

  std::map<int, Times> times;
  std::vector<std::string> command = ztflash;
  command.insert(command.end(), {"flash", "--json"});
  command.insert(command.end(), extra.begin(), extra.end());
  const double startedMs = NowMs();
  const bool exitedOk = RunOnBench(
      run, emulatorDir, command,
      [&](const std::string& line, double now) {
        // A line that is not JSON gives an empty object and no event, so it is ignored; serial may
        // arrive as a string or a number, and only start and done events create an entry in times.
        const QJsonObject e = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        const QString event = e.value(QStringLiteral("event")).toString();
        const QJsonValue serialValue = e.value(QStringLiteral("serial"));
        const int serial =
            serialValue.isString() ? serialValue.toString().toInt() : serialValue.toInt();
        if (event == QStringLiteral("start")) {
          times[serial].StartMs = now;
          times[serial].Ftdi = e.value(QStringLiteral("library")).toString() == "ftdi";
        } else if (event == QStringLiteral("done")) {
          times[serial].DoneMs = now;
          times[serial].Ok = e.value(QStringLiteral("result_code")).toInt() == 0;
        }
      },
      outcome.PeakRssMb);
  // The total includes starting and ending the child process.
  outcome.TotalS = (NowMs() - startedMs) / 1000;
  // Trackers that sent neither event count as failed up front: 4 devices, 3 of them reported and
  // one with a nonzero result_code give Failed = 2.
  outcome.Failed = run.Devices - static_cast<int>(times.size());
  for (const auto& [serial, t] : times) {
    if (!t.Ok || t.StartMs < 0 || t.DoneMs < 0) {
      ++outcome.Failed;
      continue;
    }
    const double floorMs =
        t.Ftdi ? FtdiFloorMs(outcome.Parts, outcome.Erases) : outcome.Parts * kQmPartFloorMs;
    outcome.Ratios.push_back((t.DoneMs - t.StartMs) / floorMs);
  }
  // Success needs both a clean exit of the child and every tracker flashed.
  return exitedOk && outcome.Failed == 0;
}

bool RunCli(int devices, const std::vector<std::string>& ztflash, const std::string& emulatorDir) {
  // Default run: half the trackers on each library, the bench's default latency, no ztemu-usb and
  // no extra ztflash arguments.
  BenchRun run;
  run.Devices = devices;
  CliOutcome outcome;
  const bool ok = FlashWithZtflash(run, ztflash, {}, emulatorDir, outcome);
  const Stats stats = Summarise(outcome.Ratios);
  // Figures are printed even when the run failed; with no ratios Summarise yields zeros.
  Emit("devices", devices);
  Emit("failed", outcome.Failed);
  Emit("ratio_median", stats.Median);
  Emit("ratio_max", stats.Max);
  Emit("parts", outcome.Parts);
  Emit("erases", outcome.Erases);
  Emit("total_s", outcome.TotalS);
  Emit("peak_rss_mb", outcome.PeakRssMb);
  return ok;
}

}  // namespace ztbench
