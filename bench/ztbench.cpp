// ztbench: how close the loader comes to the floor the device protocol sets, with the real main
// window, log pane and daily log file, against the emulated tracker bench.
//
//   ztbench              the whole benchmark: a table, then one summary line
//   ztbench --smoke      two trackers (one on each library) flashed through the window; exits 0
//                        when both were flashed and hold the image
//   ztbench --phase flash --devices N [--mix ftdi|qm|half] [--lateness] [--per-device]
//                        [--latency MS] [--ftdi-driver d2xx|libftdi]   FTDI chips with that
//                        latency timer, reached through that FTDI library
//   ztbench --phase scan --devices N
//   ztbench --phase pane [--lines N]
//   ztbench --phase channel [--parts N]
//   ztbench --phase cli --devices N [--wine-ztflash DIR]   ztflash flashing N trackers, run as a
//                        child process; with --wine-ztflash, the ztflash.exe of the Windows
//                        build in DIR (build-win) under its Wine, on that build's emulated DLLs
//   ztbench --phase usbstack --devices N   N FTDI trackers through libftdi1 on the library
//                        bench and on the real USB stack, ztflash next to a bare client
//                        one measuring run, printed as key=value lines
//
// The whole benchmark runs every measurement in a child process of its own, so that the peak
// memory of the 64-tracker run is that run's alone. The emulated driver libraries are found
// through the program's run path; the window runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchChannel.h"
#include "BenchCli.h"
#include "BenchSupport.h"
#include "BenchUsbStack.h"
#include "BenchWindow.h"

using namespace ztbench;

namespace {

constexpr int kChildTimeoutMs = 300'000;
constexpr int kSingleRunRepeats = 3;  // N = 1 runs per library; the median is reported
constexpr int kChannelParts = 160;
constexpr long kPaneLines = 1'000'000;
constexpr int kScanDevices = 64;
const int kFlashCounts[] = {8, 32, 64};
// The realistic-chip table: FTDI chips at their default latency timer, on both FTDI paths.
constexpr int kChipLatencyMs = 16;
constexpr int kChipManyDevices = 32;
const char* const kFtdiPaths[] = {"d2xx", "libftdi"};
// The real USB stack: one tracker (median of kSingleRunRepeats runs) and this many at once.
constexpr int kUsbStackManyDevices = 8;

struct Args {
  bool Smoke = false;
  std::string Phase;
  int Devices = 1;
  LibraryMix Mix = LibraryMix::Half;
  bool Lateness = false;
  bool PerDevice = false;
  long Lines = kPaneLines;
  int Parts = kChannelParts;
  int LatencyMs = 0;
  std::string FtdiDriver;
  std::string WineBuild;  // the Windows build whose ztflash.exe the cli phase runs
};

bool ParseArgs(int argc, char** argv, Args& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--smoke") {
      args.Smoke = true;
    } else if (a == "--lateness") {
      args.Lateness = true;
    } else if (a == "--per-device") {
      args.PerDevice = true;
    } else if (a == "--phase" && hasValue) {
      args.Phase = argv[++i];
    } else if (a == "--devices" && hasValue) {
      args.Devices = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--lines" && hasValue) {
      args.Lines = std::max(1L, std::atol(argv[++i]));
    } else if (a == "--parts" && hasValue) {
      args.Parts = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--latency" && hasValue) {
      args.LatencyMs = std::clamp(std::atoi(argv[++i]), 0, 255);
    } else if (a == "--wine-ztflash" && hasValue) {
      args.WineBuild = argv[++i];
    } else if (a == "--ftdi-driver" && hasValue) {
      args.FtdiDriver = argv[++i];
    } else if (a == "--mix" && hasValue) {
      if (!ParseMix(argv[++i], args.Mix)) return false;
    } else {
      return false;
    }
  }
  return true;
}

std::string FirstLine(const char* path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// Runs one measuring child and collects its key=value lines; its errors go to our stderr.
bool RunChild(const QStringList& args, Results& results) {
  QProcess child;
  child.setProgram(QCoreApplication::applicationFilePath());
  child.setArguments(args);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start();
  const bool finished = child.waitForFinished(kChildTimeoutMs);
  if (!finished) child.kill();
  results = ParseResults(child.readAllStandardOutput().toStdString());
  const bool ok = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
  if (!ok) std::fprintf(stderr, "ztbench: %s failed\n", args.join(u' ').toLocal8Bit().constData());
  return ok;
}

QStringList FlashArgs(int devices, LibraryMix mix, bool lateness, int latencyMs = 0,
                      const char* ftdiDriver = nullptr) {
  QStringList args{QStringLiteral("--phase"),   QStringLiteral("flash"),
                   QStringLiteral("--devices"), QString::number(devices),
                   QStringLiteral("--mix"),     QString::fromLatin1(MixName(mix))};
  if (lateness) args << QStringLiteral("--lateness");
  if (latencyMs > 0) args << QStringLiteral("--latency") << QString::number(latencyMs);
  if (ftdiDriver) args << QStringLiteral("--ftdi-driver") << QString::fromLatin1(ftdiDriver);
  return args;
}

// A figure, or "-" where the run has none (a library it did not use).
std::string Cell(const Results& r, const std::string& key, int width, int decimals) {
  const double value = Number(r, key);
  char text[32];
  if (value < 0) {
    std::snprintf(text, sizeof text, "%*s", width, "-");
  } else {
    std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
  }
  return text;
}

void FlashRow(const std::string& label, const char* lib, const Results& r) {
  std::printf("  %-7s %-5s %s %s %s %s %s %s %s %s\n", label.c_str(), lib,
              Cell(r, "ratio_median", 7, 3).c_str(), Cell(r, "ratio_max", 7, 3).c_str(),
              Cell(r, "part_gap_median_ms_ftdi", 9, 2).c_str(),
              Cell(r, "part_gap_median_ms_qm", 8, 2).c_str(), Cell(r, "start_ms_max", 8, 1).c_str(),
              Cell(r, "cpu_us_per_part", 11, 0).c_str(), Cell(r, "peak_rss_mb", 8, 1).c_str(),
              Cell(r, "failed", 6, 0).c_str());
}

void PrintChannel(const Results& channel) {
  std::printf("\nchannel alone, without the window (floor: 8 ms a part on qm, 9 ms on ftdi)\n");
  std::printf("  1 ms pause          median %.3f ms  p99 %.3f ms  max %.3f ms  mean %.3f ms\n",
              Number(channel, "pause_median_ms"), Number(channel, "pause_p99_ms"),
              Number(channel, "pause_max_ms"), Number(channel, "pause_mean_ms"));
  for (const char* lib : {"ftdi", "qm"}) {
    const std::string l = lib;
    std::printf("  part exchange %-4s  median %.3f ms  p99 %.3f ms  mean/floor %.3f  cpu %.0f us\n",
                lib, Number(channel, "part_ms_median_" + l), Number(channel, "part_ms_p99_" + l),
                Number(channel, "part_ratio_" + l), Number(channel, "part_cpu_us_" + l));
  }
}

void PrintFlashHeader(const Results& any) {
  std::printf(
      "\nflashing through the window, %.0f parts and %.0f erases a tracker\n"
      "  ratio  wall time from the line \"Начинаем прошивку прибора\" to the end handler, over\n"
      "         the floor: 8 ms a part on qm; 9 ms a part and 1 ms an erase on ftdi\n"
      "  part   median time of one part within a sector, log line to log line\n"
      "  start  longest time from that line to the first sector (thread, image load, layout)\n",
      Number(any, "parts"), Number(any, "erases"));
  std::printf("  %-7s %-5s %7s %7s %9s %8s %8s %11s %8s %6s\n", "devices", "lib", "median", "max",
              "part ftdi", "part qm", "start ms", "cpu us/part", "peak MB", "failed");
}

void PrintBusiest(int devices, const Results& r) {
  std::printf("\nthe %d-tracker run\n", devices);
  std::printf(
      "  10 ms timer on the main thread, %.0f ticks: lateness median %.2f ms, p99 %.2f ms, "
      "max %.2f ms\n",
      Number(r, "late_count"), Number(r, "late_median_ms"), Number(r, "late_p99_ms"),
      Number(r, "late_max_ms"));
  std::printf("  ratio median by library: ftdi %.3f, qm %.3f\n", Number(r, "ratio_ftdi_median"),
              Number(r, "ratio_qm_median"));
  std::printf("  main thread busy %.2f s of %.2f s; flashing took %.2f s\n",
              Number(r, "main_cpu_s"), Number(r, "total_s"), Number(r, "flashing_s"));
  std::printf("  peak memory %.1f MB, of which the bench's trackers %.1f MB\n",
              Number(r, "peak_rss_mb"), Number(r, "bench_trackers_mb"));
}

#ifdef ZT_FLASH_PATH
void PrintCli(int devices, const Results& cli, const Results& window) {
  std::printf(
      "\nztflash flashing %d trackers, half on each library (time from its \"start\" event to its\n"
      "\"done\" event, over the same floor)\n",
      devices);
  std::printf("  ratio median %.3f, max %.3f; %.1f s in all; failed %.0f\n",
              Number(cli, "ratio_median"), Number(cli, "ratio_max"), Number(cli, "total_s"),
              Number(cli, "failed"));
  std::printf("  peak memory %.1f MB (the window for the same run: %.1f MB)\n",
              Number(cli, "peak_rss_mb"), Number(window, "peak_rss_mb"));
}
#endif

void PrintPane(const Results& pane) {
  std::printf("\nlog pane: one line through LogDevText (prefix, append, colour); one repaint\n");
  for (const char* tag : {"1e3", "1e5", "1e6"}) {
    const std::string t = tag;
    // The pane keeps the last 200,000 of the lines appended.
    std::printf("  after %s lines: %.2f us a line, %.0f us a repaint", tag,
                Number(pane, "pane_append_us_" + t), Number(pane, "pane_paint_us_" + t));
    if (t != "1e3") {
      std::printf("; the lines kept take %.1f MB (%.0f bytes a line)", Number(pane, "pane_mb_" + t),
                  Number(pane, "pane_bytes_per_line_" + t));
    }
    std::printf("\n");
  }
  std::printf("  with the daily log file on: %.2f us a line\n", Number(pane, "file_line_us"));
}

void PrintScan(const Results& scan) {
  std::printf(
      "\nscan finding %.0f new bootloader-mode trackers, half on each library\n"
      "  %.1f ms from its start to its end handler's last line (thread %.1f ms, handler %.1f ms)\n"
      "  mandated waits %.0f ms: three answers a tracker, each read 1 ms after it arrives on "
      "ftdi\n",
      Number(scan, "scan_found"), Number(scan, "scan_ms"), Number(scan, "scan_thread_ms"),
      Number(scan, "scan_handler_ms"), Number(scan, "scan_floor_ms"));
}

int RunWhole() {
  bool ok = true;
  std::printf("ztbench: %u cores, kernel %s, load average at start %s\n",
              std::max(1u, std::thread::hardware_concurrency()),
              FirstLine("/proc/sys/kernel/osrelease").c_str(), FirstLine("/proc/loadavg").c_str());

  Results channel;
  ok &= RunChild({QStringLiteral("--phase"), QStringLiteral("channel"), QStringLiteral("--parts"),
                  QString::number(kChannelParts)},
                 channel);
  PrintChannel(channel);

  // N = 1 on each library, several times; the worse library's median run gives ratio_n1.
  std::vector<std::pair<std::string, Results>> rows;
  double ratioN1 = 0;
  for (LibraryMix mix : {LibraryMix::Ftdi, LibraryMix::Qm}) {
    std::vector<double> ratios;
    for (int r = 0; r < kSingleRunRepeats; ++r) {
      Results single;
      ok &= RunChild(FlashArgs(1, mix, false), single);
      ratios.push_back(Number(single, "ratio_median", 99));
      rows.emplace_back(MixName(mix), single);
    }
    ratioN1 = std::max(ratioN1, Summarise(ratios).Median);
  }
  const int busiest = kFlashCounts[std::size(kFlashCounts) - 1];
  Results many;
  for (int n : kFlashCounts) {
    Results r;
    ok &= RunChild(FlashArgs(n, LibraryMix::Half, n == busiest), r);
    rows.emplace_back("half", r);
    if (n == busiest) many = r;
  }
  PrintFlashHeader(rows.front().second);
  for (const auto& [lib, r] : rows) {
    FlashRow(std::to_string(static_cast<int>(Number(r, "devices"))), lib.c_str(), r);
  }
  PrintBusiest(busiest, many);

  Results cli;
#ifdef ZT_FLASH_PATH
  ok &= RunChild({QStringLiteral("--phase"), QStringLiteral("cli"), QStringLiteral("--devices"),
                  QString::number(busiest)},
                 cli);
  PrintCli(busiest, cli, many);
#endif

  // Real FTDI chips hold a short answer until their latency timer expires (16 ms unless the
  // host sets another); the D2XX path keeps the library's default, the libftdi1 path sets 2 ms.
  std::printf(
      "\nrealistic FTDI chips (latency_ms %d), ratio over the FTDI floor (9 ms a part, 1 ms an "
      "erase)\n  %-8s %-7s %7s %7s %9s\n",
      kChipLatencyMs, "path", "devices", "median", "max", "part ftdi");
  double chip16[std::size(kFtdiPaths)] = {};
  for (size_t p = 0; p < std::size(kFtdiPaths); ++p) {
    std::vector<double> ratios;
    Results single;
    for (int r = 0; r < kSingleRunRepeats; ++r) {
      ok &= RunChild(FlashArgs(1, LibraryMix::Ftdi, false, kChipLatencyMs, kFtdiPaths[p]), single);
      ratios.push_back(Number(single, "ratio_median", 99));
    }
    std::printf("  %-8s %7d %7.3f %7.3f %9s  (median of %d runs)\n", kFtdiPaths[p], 1,
                Summarise(ratios).Median, Summarise(ratios).Max,
                Cell(single, "part_gap_median_ms_ftdi", 9, 2).c_str(), kSingleRunRepeats);
    Results chipMany;
    ok &= RunChild(
        FlashArgs(kChipManyDevices, LibraryMix::Ftdi, false, kChipLatencyMs, kFtdiPaths[p]),
        chipMany);
    chip16[p] = Number(chipMany, "ratio_median");
    std::printf("  %-8s %7d %s %s %s\n", kFtdiPaths[p], kChipManyDevices,
                Cell(chipMany, "ratio_median", 7, 3).c_str(),
                Cell(chipMany, "ratio_max", 7, 3).c_str(),
                Cell(chipMany, "part_gap_median_ms_ftdi", 9, 2).c_str());
  }

  double usb[2][4] = {};  // by devices (1, many): usb ratio, usb client, lib ratio, lib client
#ifdef ZT_ZTEMU_USB
  std::printf(
      "\nthe real USB stack: FTDI trackers (chips at the power-on 16 ms) flashed by ztflash "
      "through\n"
      "libftdi1 at its own 2 ms, ratio over the FTDI floor (9 ms a part, 1 ms an erase); the bare\n"
      "client makes the same write and acknowledgement exchanges and nothing else, so it is what\n"
      "the tier costs, and ztflash over it the program's own share; the last column is the\n"
      "client's time over the floor per part (the machine's pauses, and on the USB stack the\n"
      "emulated transfers)\n"
      "  %-15s %7s %8s %12s %16s %14s\n",
      "tier", "devices", "ztflash", "bare client", "program's share", "client ms/part");
  for (int m = 0; m < 2; ++m) {
    const int devices = m == 0 ? 1 : kUsbStackManyDevices;
    const int repeats = m == 0 ? kSingleRunRepeats : 1;
    std::vector<double> runs[4];
    Results r;
    for (int i = 0; i < repeats; ++i) {
      ok &= RunChild({QStringLiteral("--phase"), QStringLiteral("usbstack"),
                      QStringLiteral("--devices"), QString::number(devices)},
                     r);
      const char* keys[] = {"usb_ratio", "usb_client_ratio", "lib_ratio", "lib_client_ratio"};
      for (int k = 0; k < 4; ++k) runs[k].push_back(Number(r, keys[k], 99));
    }
    for (int k = 0; k < 4; ++k) usb[m][k] = Summarise(runs[k]).Median;
    const double floorMs = Number(r, "client_floor_ms");
    const double parts = Number(r, "parts");
    for (const bool real : {false, true}) {
      const double ratio = usb[m][real ? 0 : 2];
      const double client = usb[m][real ? 1 : 3];
      std::printf("  %-15s %7d %8.3f %12.3f %16.3f %14.2f\n",
                  real ? "real USB stack" : "library bench", devices, ratio, client, ratio - client,
                  (client - 1) * floorMs / parts);
    }
  }
#endif

  Results pane;
  ok &= RunChild({QStringLiteral("--phase"), QStringLiteral("pane"), QStringLiteral("--lines"),
                  QString::number(kPaneLines)},
                 pane);
  PrintPane(pane);

  Results scan;
  ok &= RunChild({QStringLiteral("--phase"), QStringLiteral("scan"), QStringLiteral("--devices"),
                  QString::number(kScanDevices)},
                 scan);
  PrintScan(scan);

  std::printf("\nload average at end %s%s\n", FirstLine("/proc/loadavg").c_str(),
              ok ? "" : "; SOME RUNS FAILED (see above)");
  const double p1 = Number(pane, "pane_append_us_1e3");
  const double p6 = Number(pane, "pane_append_us_1e6");
  std::printf(
      "ratio_n1=%.3f ratio_n64=%.3f p99_lateness_ms=%.2f append_1e6_over_1e3=%.2f "
      "peak_rss_mb=%.1f cli_ratio_n64=%.3f cli_peak_rss_mb=%.1f d2xx_chip16=%.3f "
      "libftdi_chip16=%.3f usb_ratio_n1=%.3f usb_share_n1=%.3f lib_share_n1=%.3f "
      "usb_ratio_n%d=%.3f usb_share_n%d=%.3f lib_share_n%d=%.3f\n",
      ratioN1, Number(many, "ratio_median"), Number(many, "late_p99_ms"), p1 > 0 ? p6 / p1 : -1.0,
      Number(many, "peak_rss_mb"), Number(cli, "ratio_median"), Number(cli, "peak_rss_mb"),
      chip16[0], chip16[1], usb[0][0], usb[0][0] - usb[0][1], usb[0][2] - usb[0][3],
      kUsbStackManyDevices, usb[1][0], kUsbStackManyDevices, usb[1][0] - usb[1][1],
      kUsbStackManyDevices, usb[1][2] - usb[1][3]);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, args)) {
    std::fprintf(
        stderr,
        "usage: ztbench [--smoke] [--phase flash|scan|pane|channel|cli|usbstack] [--devices N] "
        "[--mix ftdi|qm|half] [--lateness] [--per-device] [--lines N] [--parts N] "
        "[--latency MS] [--ftdi-driver d2xx|libftdi]\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Nobody is there to close a message box: a missing driver library is reported on stderr and
  // the run fails instead of waiting.
  qputenv("ZTLOADER_NO_DIALOGS", "1");

  if (args.Phase.empty() && !args.Smoke) {
    QCoreApplication app(argc, argv);
    return RunWhole();
  }
  if (args.Phase == "usbstack") {
#if defined(ZT_FLASH_PATH) && defined(ZT_ZTEMU_USB)
    QCoreApplication app(argc, argv);
    return RunUsbStack(args.Devices, {ZT_FLASH_PATH, ZT_BENCH_FTDICLIENT, ZT_ZTEMU_USB, ZT_EMU_DIR})
               ? 0
               : 1;
#else
    std::fprintf(stderr, "ztflash or ztemu-usb was not built with this benchmark\n");
    return 1;
#endif
  }
  if (args.Phase == "cli") {
#ifdef ZT_FLASH_PATH
    QCoreApplication app(argc, argv);
    if (!args.WineBuild.empty()) {
      // wine-run (cmake/WineRun.cmake) runs it in that build's own Wine prefix.
      const std::string& dir = args.WineBuild;
      return RunCli(args.Devices, {dir + "/wine-run", dir + "/bin/ztflash.exe"}, dir + "/emulator")
                 ? 0
                 : 1;
    }
    return RunCli(args.Devices, {ZT_FLASH_PATH}, ZT_EMU_DIR) ? 0 : 1;
#else
    std::fprintf(stderr, "ztflash was not built with this benchmark\n");
    return 1;
#endif
  }

  QApplication app(argc, argv);
  bool ok = false;
  if (args.Smoke) {
    FlashOptions options;
    options.Devices = 2;
    options.Mix = LibraryMix::Half;
    options.PrintDevices = true;
    options.CheckFlash = true;
    options.TimeoutS = 60;
    ok = RunFlash(options);
    std::printf("smoke: %s\n", ok ? "both trackers flashed" : "FAILED");
  } else if (args.Phase == "flash") {
    FlashOptions options;
    options.Devices = args.Devices;
    options.Mix = args.Mix;
    options.Lateness = args.Lateness;
    options.PrintDevices = args.PerDevice;
    options.LatencyMs = args.LatencyMs;
    options.FtdiDriver = args.FtdiDriver;
    ok = RunFlash(options);
  } else if (args.Phase == "scan") {
    ok = RunScan(args.Devices, LibraryMix::Half);
  } else if (args.Phase == "pane") {
    ok = RunPane(args.Lines);
  } else if (args.Phase == "channel") {
    ok = RunChannel(args.Parts);
  } else {
    std::fprintf(stderr, "unknown phase %s\n", args.Phase.c_str());
    return 2;
  }
  return ok ? 0 : 1;
}
