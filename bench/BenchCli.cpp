#include "BenchCli.h"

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

#include "BenchSupport.h"
#include "firmware/FirmwareImage.h"
#include "protocol/SectorMap.h"

extern char** environ;

namespace ztbench {

namespace {

// The floor of a run, as for the window: 8 ms a part on qm; 9 ms a part and 1 ms an erase on
// ftdi (see BenchWindow.cpp).
constexpr double kQmPartFloorMs = 8;
constexpr double kFtdiPartFloorMs = 9;
constexpr double kFtdiEraseFloorMs = 1;
constexpr int kPollMs = 1000;

struct TTimes {
  double StartMs = -1;
  double DoneMs = -1;
  bool Ftdi = false;
  bool Ok = false;
};

// Parts and erases of one run of the built-in image: the sectors with data in the range.
bool CountWork(const std::string& imagePath, int& parts, int& erases) {
  std::ifstream in(imagePath, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  TFirmwareVersion version, boot;
  TFirmwareBlockList blocks;
  if (bytes.empty() || !ParseFirmwareImage(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                           version, blocks, [](const std::string&) {})) {
    return false;
  }
  boot.Parse("ZTQM-1.05");
  TPreparedImage prepared;
  if (PrepareImage(kBenchCpuId, boot, blocks, prepared, [](const std::string&) {}) != 0) {
    return false;
  }
  parts = erases = 0;
  for (int32_t i = prepared.FirstSector; i <= prepared.LastSector; ++i) {
    const TSector& s = prepared.SectorMap->Sectors[i];
    if (!SectorHasData(prepared.Image.data() + s.Start, s.Size)) continue;
    parts += s.Size / 512;
    ++erases;
  }
  return true;
}

}  // namespace

bool RunCli(int devices, const std::string& ztflashPath, const std::string& emulatorDir) {
  QTemporaryDir dir;
  if (!dir.isValid()) return false;
  const std::string base = dir.path().toStdString();
  const std::string scenario = base + "/bench.json";
  {
    std::ofstream out(scenario);
    out << "{\"devices\": [";
    for (int i = 0; i < devices; ++i) {
      char cpu[16];
      std::snprintf(cpu, sizeof cpu, "0x%08X", kBenchCpuId);
      out << (i ? ", " : "") << "{\"driver\": \""
          << (OnMakersLibrary(i, TMix::Half) ? "qm" : "ftdi") << "\", \"serial\": \""
          << kFirstSerial + i << "\", \"cpu_id\": \"" << cpu << "\"}";
    }
    out << "]}";
  }
  int parts = 0, erases = 0;
  if (!CountWork(ZT_BUILTIN_IMAGE_FILE, parts, erases)) {
    std::fprintf(stderr, "the built-in image could not be prepared\n");
    return false;
  }

  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.rfind("LD_LIBRARY_PATH=", 0) == 0 || v.rfind("ZTEMU_", 0) == 0 ||
        v.rfind("TMPDIR=", 0) == 0 || v.rfind("XDG_RUNTIME_DIR=", 0) == 0) {
      continue;
    }
    envText.push_back(v);
  }
  envText.push_back("LD_LIBRARY_PATH=" + emulatorDir);
  envText.push_back("ZTEMU_SCENARIO=" + scenario);
  envText.push_back("ZTEMU_LOG=0");
  envText.push_back("TMPDIR=" + base);
  envText.push_back("XDG_RUNTIME_DIR=" + base);  // the instance lock of this run alone
  std::vector<char*> envp;
  for (std::string& v : envText) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string program = ztflashPath;
  std::string command = "flash";
  std::string json = "--json";
  char* argv[] = {program.data(), command.data(), json.data(), nullptr};

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  pid_t pid = 0;
  const double startedMs = NowMs();
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    return false;
  }

  // Each event is stamped as it arrives; the pipe is read at once, so the stamp is the event's.
  std::map<int, TTimes> times;
  std::string pending;
  char buffer[65536];
  for (;;) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    const double now = NowMs();
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const QJsonObject e =
          QJsonDocument::fromJson(QByteArray::fromStdString(pending.substr(0, end))).object();
      const QString event = e.value(QStringLiteral("event")).toString();
      const int serial = e.value(QStringLiteral("serial")).toInt();
      if (event == QStringLiteral("start")) {
        times[serial].StartMs = now;
        times[serial].Ftdi = e.value(QStringLiteral("library")).toString() == "ftdi";
      } else if (event == QStringLiteral("done")) {
        times[serial].DoneMs = now;
        times[serial].Ok = e.value(QStringLiteral("result_code")).toInt() == 0;
      }
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double totalS = (NowMs() - startedMs) / 1000;

  std::vector<double> ratios;
  int failed = devices - static_cast<int>(times.size());
  for (const auto& [serial, t] : times) {
    if (!t.Ok || t.StartMs < 0 || t.DoneMs < 0) {
      ++failed;
      continue;
    }
    const double floorMs =
        t.Ftdi ? parts * kFtdiPartFloorMs + erases * kFtdiEraseFloorMs : parts * kQmPartFloorMs;
    ratios.push_back((t.DoneMs - t.StartMs) / floorMs);
  }
  const TStats stats = Summarise(ratios);
  Emit("devices", devices);
  Emit("failed", failed);
  Emit("ratio_median", stats.Median);
  Emit("ratio_max", stats.Max);
  Emit("parts", parts);
  Emit("erases", erases);
  Emit("total_s", totalS);
  Emit("peak_rss_mb", usage.ru_maxrss / 1024.0);  // ru_maxrss is in KiB on Linux
  const bool exitedOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!exitedOk) std::fprintf(stderr, "ztflash ended with status %d\n", status);
  return exitedOk && failed == 0;
}

}  // namespace ztbench
