#include "BenchWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/DevicePanel.h"
#include "app/LogPane.h"
#include "app/MainWindow.h"
#include "emulator/EmuControl.h"
#include "firmware/FirmwareImage.h"
#include "protocol/SectorMap.h"

namespace ztbench {

namespace {

// A scan reads three answers from each new bootloader-mode tracker; on FTDI each read waits 1 ms.
constexpr double kFtdiScanReadFloorMs = 1;
constexpr int kScanReadsPerBootTracker = 3;

constexpr int kLatenessTimerMs = 10;
constexpr int kDonePollMs = 20;
constexpr int kScanPollMs = 1;
constexpr int kSettleMs = 300;  // lets the first show finish before a timed scan starts
constexpr size_t kStampReserve = 1 << 18;
constexpr int kPrefixChars = 15;  // "Прибор " + seven places + tab

const char kSettingsName[] = "ZTDEZezazo.ini";
const char kStartLine[] = "Начинаем прошивку прибора";
const char kSuccessLine[] = "Прошивка завершена успешно";
const char kPartLine[] = "\tЧасть ";
const char kEraseLine[] = " Стираем сектор ";
const char kRangeLine[] = "Прошивается сектора с ";
const char kSectorWrittenLine[] = " записан";
const char kConnectedLine[] = "Прибор подключен";
const char kFlashingStatus[] = "Обновление прошивки прибора...";

struct Stamp {
  qint64 Line;
  int64_t Ns;
};

// The real window in a directory of its own, with the settings it starts with, and a stamp for
// every log line: the daily file asks its clock once per line, just after the pane took the line.
class Window {
 public:
  explicit Window(bool autoWrite, const std::string& ftdiDriver = {}) {
    QFile ini(dir_.filePath(QLatin1String(kSettingsName)));
    if (ini.open(QIODevice::WriteOnly)) {
      // Position and size, automatic flashing, log height, log file on, no application start.
      ini.write(QByteArray("[COMMON]\r\nMainForm=0,0,664,456,") + (autoWrite ? "1" : "0") +
                ",165,1,0\r\n");
      if (!ftdiDriver.empty()) ini.write(QByteArray("FtdiDriver=") + ftdiDriver.c_str() + "\r\n");
      ini.close();
    }
    form_ = std::make_unique<MainWindow>(QStringList());
    form_->ExeDirPreset = dir_.path() + u'/';
    stamps_.reserve(kStampReserve);
    form_->DailyLog.SetClock([this] {
      stamps_.push_back(Stamp{form_->Log().LineCount() - 1, NowNs()});
      return QDateTime::currentDateTime();
    });
  }
  ~Window() {
    form_->close();
    form_.reset();
  }
  MainWindow& Form() { return *form_; }
  const MainWindow& Form() const { return *form_; }
  const std::vector<Stamp>& Stamps() const { return stamps_; }
  // Each stamp names a line of its own and the last names the pane's last line: the window still
  // appends a line to the pane before it writes it to the file.
  bool StampsMatchPane() const {
    for (size_t i = 1; i < stamps_.size(); ++i) {
      if (stamps_[i].Line <= stamps_[i - 1].Line) return false;
    }
    const bool ok = stamps_.empty() || stamps_.back().Line == form_->Log().LineCount() - 1;
    if (!ok) std::fprintf(stderr, "log lines and their time stamps do not match\n");
    return ok;
  }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<MainWindow> form_;
  std::vector<Stamp> stamps_;
};

// Splits a pane line into its device's serial number (0 for none) and the text after the prefix.
bool SplitLine(const QString& line, int& serial, QString& text) {
  if (line.size() < kPrefixChars || line.at(kPrefixChars - 1) != u'\t') return false;
  bool ok = false;
  serial = line.mid(kPrefixChars - 8, 7).trimmed().toInt(&ok);
  if (!ok) serial = 0;
  text = line.mid(kPrefixChars);
  return true;
}

// Runs the event loop until `done` holds or the time is up.
bool WaitUntil(const std::function<bool()>& done, double timeoutS, int pollMs) {
  if (done()) return true;
  const double deadline = NowMs() + timeoutS * 1000;
  QEventLoop loop;
  QTimer poll;
  poll.setTimerType(Qt::PreciseTimer);
  poll.setInterval(pollMs);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done() || NowMs() > deadline) loop.quit();
  });
  poll.start();
  loop.exec();
  return done();
}

// Lateness of a 10 ms single-shot timer on the main thread, re-armed each time it fires.
class LatenessProbe {
 public:
  LatenessProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const int64_t now = NowNs();
      samples_.push_back({now, static_cast<double>(now - armedNs_) / 1e6 - kLatenessTimerMs});
      Arm();
    });
    Arm();
  }
  // Lateness in ms of the ticks that fired within [fromNs, toNs].
  std::vector<double> Between(int64_t fromNs, int64_t toNs) const {
    std::vector<double> out;
    for (const auto& [at, late] : samples_) {
      if (at >= fromNs && at <= toNs) out.push_back(std::max(0.0, late));
    }
    return out;
  }

 private:
  void Arm() {
    armedNs_ = NowNs();
    timer_.start(kLatenessTimerMs);
  }
  QTimer timer_;
  int64_t armedNs_ = 0;
  std::vector<std::pair<int64_t, double>> samples_;
};

struct DeviceRun {
  bool Ftdi = true;
  int64_t StartNs = -1;
  int64_t EndNs = -1;
  int Parts = 0;
  int Erases = 0;
  int64_t LastPartNs = -1;
  int64_t FirstSectorNs = -1;  // "Прошивается сектора": the image is loaded and laid out
  int64_t LastPartEndNs = -1;      // "Сектор %d записан" of the last sector
  std::vector<double> PartGapsMs;  // between the lines of consecutive parts of one sector
  double FloorMs() const {
    return Ftdi ? Parts * kFtdiPartFloorMs + Erases * kFtdiEraseFloorMs : Parts * kQmPartFloorMs;
  }
  double WallMs() const { return static_cast<double>(EndNs - StartNs) / 1e6; }
};

// Every panel shows the outcome of a flash that began after it appeared.
bool AllFlashed(MainWindow& form, int devices) {
  if (static_cast<int>(form.Poller.Devices().size()) < devices) return false;
  for (const Tracker& dev : form.Poller.Devices()) {
    if (form.Poller.Flashing(dev) || form.PanelOf(dev) == nullptr) return false;
    const QString status = form.PanelOf(dev)->Status();
    if (status == QString::fromUtf8(kConnectedLine) ||
        status == QString::fromUtf8(kFlashingStatus)) {
      return false;
    }
  }
  return true;
}

// The image every tracker should hold, laid out over its sector map as a run lays it out.
bool ExpectedFlash(PreparedImage& prepared) {
  QFile resource(QStringLiteral(":/RC_DATA/FRMV"));
  if (!resource.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = resource.readAll();
  FirmwareVersion version, boot;
  FirmwareBlockList blocks;
  if (!ParseFirmwareImage(reinterpret_cast<uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()), version, blocks,
                          [](const std::string&) {})) {
    return false;
  }
  boot.Parse(ztemu::DeviceConfig().Bootloader->c_str());
  return PrepareImage(kBenchCpuId, boot, blocks, prepared, [](const std::string&) {}) == 0;
}

// The flash of every tracker of the run holds the image over the sectors the run wrote.
bool FlashHoldsImage(int devices, LibraryMix mix) {
  PreparedImage prepared;
  if (!ExpectedFlash(prepared)) {
    std::fprintf(stderr, "the built-in image could not be prepared\n");
    return false;
  }
  const Sector& first = prepared.Map->Sectors[prepared.FirstSector];
  const Sector& last = prepared.Map->Sectors[prepared.LastSector];
  const uint32_t end = last.Start + last.Size;
  bool ok = true;
  for (int i = 0; i < devices; ++i) {
    const auto driver = OnMakersLibrary(i, mix) ? ztemu::Driver::Qm : ztemu::Driver::Ftdi;
    const int id = ztemu::FindDevice(driver, std::to_string(kFirstSerial + i));
    const std::vector<uint8_t> flash = ztemu::ReadFlash(id);
    const uint32_t base = ztemu::FlashBase(id);
    const bool same = id >= 0 && first.Start >= base && end - base <= flash.size() &&
                      std::equal(flash.begin() + (first.Start - base), flash.begin() + (end - base),
                                 prepared.Image.begin() + first.Start);
    if (!same || ztemu::Breaches(id) != 0) {
      std::fprintf(stderr, "tracker %d does not hold the image\n", kFirstSerial + i);
      ok = false;
    }
  }
  return ok;
}

// Each tracker's run as its log lines tell it: start, end, parts, erases and the time of each part.
std::vector<DeviceRun> CollectRuns(const Window& window, int n, LibraryMix mix) {
  const MainWindow& form = window.Form();
  std::vector<DeviceRun> runs(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) runs[static_cast<size_t>(i)].Ftdi = !OnMakersLibrary(i, mix);
  int serial = 0;
  QString text;
  for (const Stamp& stamp : window.Stamps()) {
    if (!SplitLine(form.Log().LineText(stamp.Line), serial, text)) continue;
    const int index = serial - kFirstSerial;
    if (index < 0 || index >= n) continue;
    DeviceRun& run = runs[static_cast<size_t>(index)];
    if (text == QString::fromUtf8(kStartLine)) {
      run.StartNs = stamp.Ns;
    } else if (text.startsWith(u'(') && text.endsWith(QString::fromUtf8(kSuccessLine))) {
      run.EndNs = stamp.Ns;
    } else if (text.contains(QString::fromUtf8(kPartLine))) {
      ++run.Parts;
      if (run.LastPartNs >= 0) run.PartGapsMs.push_back((stamp.Ns - run.LastPartNs) / 1e6);
      run.LastPartNs = stamp.Ns;
    } else {
      run.LastPartNs = -1;  // a sector ends: the next gap would hold an erase
      if (text.contains(QString::fromUtf8(kEraseLine))) ++run.Erases;
      if (run.FirstSectorNs < 0 && text.startsWith(QString::fromUtf8(kRangeLine))) {
        run.FirstSectorNs = stamp.Ns;
      }
      if (text.endsWith(QString::fromUtf8(kSectorWrittenLine))) run.LastPartEndNs = stamp.Ns;
    }
  }

  return runs;
}

}  // namespace

bool RunFlash(const FlashOptions& options) {
  const int n = options.Devices;
  // The trackers' flash memories belong to the bench, not to the loader.
  const long beforeBenchKb = ProcStatusKb("VmRSS");
  PlugTrackers(n, options.Mix, options.LatencyMs);
  const long benchKb = ProcStatusKb("VmRSS") - beforeBenchKb;
  Window window(true, options.FtdiDriver);
  MainWindow& form = window.Form();
  std::unique_ptr<LatenessProbe> probe;
  if (options.Lateness) probe = std::make_unique<LatenessProbe>();
  const double shownMs = NowMs();
  const double cpuBeforeS = ProcessCpuS();
  const double mainCpuBeforeS = ThreadCpuS();
  form.show();

  const bool ended = WaitUntil([&] { return AllFlashed(form, n); }, options.TimeoutS, kDonePollMs);
  const double totalMs = NowMs() - shownMs;
  const double cpuS = ProcessCpuS() - cpuBeforeS;
  const double mainCpuS = ThreadCpuS() - mainCpuBeforeS;
  if (!ended) std::fprintf(stderr, "the flashes did not end within %.0f s\n", options.TimeoutS);

  const std::vector<DeviceRun> runs = CollectRuns(window, n, options.Mix);
  std::vector<double> ratios, ftdiRatios, qmRatios, ftdiGaps, qmGaps, startMs, closeMs;
  int failed = 0;
  int64_t firstStart = INT64_MAX, lastEnd = 0;
  for (int i = 0; i < n; ++i) {
    const DeviceRun& run = runs[static_cast<size_t>(i)];
    if (run.StartNs < 0 || run.EndNs < 0 || run.Parts == 0) {
      ++failed;
      std::fprintf(stderr, "tracker %d: no successful flash\n", kFirstSerial + i);
      continue;
    }
    const double ratio = run.WallMs() / run.FloorMs();
    ratios.push_back(ratio);
    (run.Ftdi ? ftdiRatios : qmRatios).push_back(ratio);
    if (run.FirstSectorNs > 0) startMs.push_back((run.FirstSectorNs - run.StartNs) / 1e6);
    if (run.LastPartEndNs > 0) closeMs.push_back((run.EndNs - run.LastPartEndNs) / 1e6);
    auto& gaps = run.Ftdi ? ftdiGaps : qmGaps;
    gaps.insert(gaps.end(), run.PartGapsMs.begin(), run.PartGapsMs.end());
    firstStart = std::min(firstStart, run.StartNs);
    lastEnd = std::max(lastEnd, run.EndNs);
    if (options.PrintDevices) {
      std::printf("# tracker %d %-4s parts %d erases %d wall %.1f ms floor %.1f ms ratio %.3f\n",
                  kFirstSerial + i, run.Ftdi ? "ftdi" : "qm", run.Parts, run.Erases, run.WallMs(),
                  run.FloorMs(), ratio);
    }
  }
  const bool flashOk = !options.CheckFlash || FlashHoldsImage(n, options.Mix);

  const Stats all = Summarise(ratios);
  Emit("devices", n);
  Emit("mix", MixName(options.Mix));
  Emit("failed", failed);
  Emit("ratio_median", all.Median);
  Emit("ratio_max", all.Max);
  if (!ftdiRatios.empty()) Emit("ratio_ftdi_median", Summarise(ftdiRatios).Median);
  if (!qmRatios.empty()) Emit("ratio_qm_median", Summarise(qmRatios).Median);
  // One part's time within a sector, log line to log line: its floor is 9 ms (ftdi), 8 ms (qm).
  for (const auto& [lib, gaps] : {std::pair{"ftdi", &ftdiGaps}, std::pair{"qm", &qmGaps}}) {
    if (gaps->empty()) continue;
    const Stats g = Summarise(*gaps);
    Emit(std::string("part_gap_median_ms_") + lib, g.Median);
    Emit(std::string("part_gap_mean_ms_") + lib, g.Mean);
    Emit(std::string("part_gap_p99_ms_") + lib, g.P99);
  }
  if (!runs.empty()) {
    Emit("parts", runs.front().Parts);
    Emit("erases", runs.front().Erases);
  }
  // Before the first sector (thread start, image load and layout) and after the last (closing
  // command, close, end handler).
  Emit("start_ms_median", Summarise(startMs).Median);
  Emit("start_ms_max", Summarise(startMs).Max);
  Emit("close_ms_median", Summarise(closeMs).Median);
  Emit("close_ms_max", Summarise(closeMs).Max);
  Emit("flashing_s", lastEnd > firstStart ? static_cast<double>(lastEnd - firstStart) / 1e9 : 0);
  Emit("total_s", totalMs / 1000);
  Emit("lines", static_cast<double>(form.Log().LineCount()));
  // Processor time of the whole process (window, workers and the emulated bench) and of the main
  // thread, from the window's show to the last end handler.
  Emit("cpu_s", cpuS);
  Emit("main_cpu_s", mainCpuS);
  if (!runs.empty() && runs.front().Parts > 0) {
    Emit("cpu_us_per_part", cpuS * 1e6 / (static_cast<double>(n) * runs.front().Parts));
  }
  if (probe) {
    const Stats late = Summarise(probe->Between(firstStart, lastEnd));
    Emit("late_count", static_cast<double>(late.Count));
    Emit("late_median_ms", late.Median);
    Emit("late_p99_ms", late.P99);
    Emit("late_max_ms", late.Max);
  }
  Emit("peak_rss_mb", static_cast<double>(ProcStatusKb("VmHWM")) / 1024);
  Emit("bench_trackers_mb", static_cast<double>(benchKb) / 1024);
  return ended && failed == 0 && flashOk && window.StampsMatchPane();
}

bool RunScan(int devices, LibraryMix mix) {
  // The trackers are plugged once the window has started and made its own first scan, so the
  // timed scan is the one that finds them.
  PlugTrackers(0, mix);
  Window window(false);
  MainWindow& form = window.Form();
  form.show();
  WaitUntil([&] { return !form.Poller.Scanning() && !form.Poller.ScanPending(); },
            kSettleMs / 1000.0, kDonePollMs);
  WaitUntil([] { return false; }, kSettleMs / 1000.0, kDonePollMs);
  form.Poller.CancelPendingScan();
  PlugTrackers(devices, mix);

  const int64_t startNs = NowNs();
  form.Poller.StartScan();
  const bool ended = WaitUntil([&] { return !form.Poller.Scanning(); }, 60, kScanPollMs);

  int found = 0;
  int64_t firstFoundNs = -1, lastLineNs = startNs;
  int serial = 0;
  QString text;
  for (const Stamp& stamp : window.Stamps()) {
    if (stamp.Ns < startNs) continue;
    lastLineNs = stamp.Ns;
    if (!SplitLine(form.Log().LineText(stamp.Line), serial, text)) continue;
    if (text == QString::fromUtf8(kConnectedLine)) {
      ++found;
      if (firstFoundNs < 0) firstFoundNs = stamp.Ns;
    }
  }
  int ftdi = 0;
  for (int i = 0; i < devices; ++i) ftdi += OnMakersLibrary(i, mix) ? 0 : 1;
  const double floorMs = ftdi * kScanReadsPerBootTracker * kFtdiScanReadFloorMs;

  Emit("scan_devices", devices);
  Emit("scan_found", found);
  Emit("scan_ms", static_cast<double>(lastLineNs - startNs) / 1e6);
  Emit("scan_thread_ms", firstFoundNs < 0 ? -1 : static_cast<double>(firstFoundNs - startNs) / 1e6);
  Emit("scan_handler_ms",
       firstFoundNs < 0 ? -1 : static_cast<double>(lastLineNs - firstFoundNs) / 1e6);
  Emit("scan_floor_ms", floorMs);
  return ended && found == devices && window.StampsMatchPane();
}

bool RunPane(long maxLines) {
  constexpr int kBatches = 21;
  constexpr int kPaints = 11;
  constexpr int kBatchLines = 100;
  constexpr int kFillEventsEvery = 1000;
  constexpr int kSerials = 64;

  PlugTrackers(0, LibraryMix::Half);
  Window window(false);
  MainWindow& form = window.Form();
  form.Poller.CancelPendingScan();
  form.show();
  WaitUntil([] { return false; }, kSettleMs / 1000.0, kDonePollMs);
  form.Poller.CancelPendingScan();
  form.findChild<QCheckBox*>(QStringLiteral("cbWritelogToFile"))->setChecked(false);

  // Lines as a flash writes them, for a handful of devices in turn.
  std::vector<std::string> texts;
  char buffer[128];
  for (int i = 0; i < 512; ++i) {
    std::snprintf(buffer, sizeof buffer, "(% 6d)\tЧасть %d из %d", 1000 + i * 9, i % 64, 64);
    texts.emplace_back(buffer);
  }
  std::vector<std::string> serials;
  for (int i = 0; i < kSerials; ++i) serials.push_back(std::to_string(kFirstSerial + i));
  long next = 0;
  const auto appendOne = [&] {
    form.LogLine({LineKind::Normal,
                  serials[static_cast<size_t>(next % kSerials)],
                  texts[static_cast<size_t>(next % static_cast<long>(texts.size()))],
                  {}});
    ++next;
  };
  // Median time of one line over batches of lines, each batch with the events it causes.
  const auto perLineUs = [&] {
    std::vector<double> batches;
    for (int b = 0; b < kBatches; ++b) {
      const int64_t t0 = NowNs();
      for (int i = 0; i < kBatchLines; ++i) appendOne();
      QCoreApplication::processEvents();
      batches.push_back(static_cast<double>(NowNs() - t0) / 1e3 / kBatchLines);
    }
    return Summarise(batches).Median;
  };

  QCoreApplication::processEvents();
  const long rssBeforeKb = ProcStatusKb("VmRSS");
  const long lines0 = static_cast<long>(form.Log().LineCount());
  // Points count the lines appended; the pane holds the last LogPane::kMaxLines of them.
  for (long point : {1'000L, 100'000L, 1'000'000L}) {
    if (point > maxLines) break;
    while (lines0 + next < point) {
      appendOne();
      if (next % kFillEventsEvery == 0) QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    const long rssKb = ProcStatusKb("VmRSS");
    const long held = static_cast<long>(form.Log().LineCount()) - lines0;
    const double us = perLineUs();
    const std::string tag = point == 1'000 ? "1e3" : point == 100'000 ? "1e5" : "1e6";
    Emit("pane_append_us_" + tag, us);
    // The pane paints only the lines in view, at most once per its update interval.
    std::vector<double> paints;
    for (int i = 0; i < kPaints; ++i) {
      const int64_t t0 = NowNs();
      form.Log().viewport()->repaint();
      paints.push_back(static_cast<double>(NowNs() - t0) / 1e3);
    }
    Emit("pane_paint_us_" + tag, Summarise(paints).Median);
    Emit("pane_mb_" + tag, static_cast<double>(rssKb - rssBeforeKb) / 1024);
    Emit("pane_bytes_per_line_" + tag,
         static_cast<double>(rssKb - rssBeforeKb) * 1024 / static_cast<double>(held));
    if (point == 1'000) {
      // The same lines with the daily file on: each one opens, appends to and closes the file.
      form.findChild<QCheckBox*>(QStringLiteral("cbWritelogToFile"))->setChecked(true);
      Emit("file_line_us", perLineUs());
      form.findChild<QCheckBox*>(QStringLiteral("cbWritelogToFile"))->setChecked(false);
    }
  }
  return true;
}

}  // namespace ztbench
