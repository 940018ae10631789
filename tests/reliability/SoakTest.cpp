// A soak of 1,000 flashing runs over 8 devices, mixing success, a locked device, an
// incompatible device and a device cut off mid-run: every run reports its own outcome, and open
// file descriptors and resident memory come back to their level after a warm-up. A small image
// (two 512-byte sectors) keeps each run to milliseconds.
#include <dirent.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "Tally.h"
#include "WindowKit.h"
#include "WorkerKit.h"
#include "protocol/Packet.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZT_SANITIZED_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZT_SANITIZED_MEMORY 1
#endif
#endif

namespace {

// ZT_SOAK_RUNS makes the soak longer (a multiple of 100).
int Runs() {
  const char* text = std::getenv("ZT_SOAK_RUNS");
  const int n = text ? std::atoi(text) / 100 * 100 : 0;
  return n > 0 ? n : 1000;
}
constexpr int kDevices = 8;
constexpr int kWarmUpRuns = 200;
constexpr int kSampleEveryRuns = 100;
// Resident memory wobbles after the warm-up as the flash threads land in different malloc
// arenas (up to 740 KiB seen on a loaded machine); a leak of 3 KiB a run still adds 2.4 MiB
// over the 800 runs after the warm-up.
[[maybe_unused]] constexpr long kResidentToleranceKiB = 2048;

enum class TOutcome { Success, Locked, Incompatible, CutOff };
constexpr TOutcome kOutcomes[] = {TOutcome::Success, TOutcome::Locked, TOutcome::Incompatible,
                                  TOutcome::CutOff};

int OpenDescriptors() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++n;
    closedir(dir);
    --n;  // the directory's own descriptor
  }
  return n;
}

long ResidentKiB() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct TSample {
  int Runs;
  int Descriptors;
  long ResidentKiB;
  long LogKiB = 0;  // the window's log text, which the log pane keeps by design
};

// Descriptors equal to the warm-up level at every later sample; resident memory within the
// tolerance of it (not checked in sanitizer builds, whose allocators hold freed memory back).
void ExpectFlat(const std::vector<TSample>& samples, const char* what) {
  const TSample* base = nullptr;
  for (const TSample& s : samples) {
    std::printf("%s: after %4d runs %3d descriptors, %6ld KiB resident\n", what, s.Runs,
                s.Descriptors, s.ResidentKiB);
    if (s.Runs == kWarmUpRuns) base = &s;
  }
  ASSERT_NE(base, nullptr);
  for (const TSample& s : samples) {
    if (s.Runs <= kWarmUpRuns) continue;
    EXPECT_EQ(s.Descriptors, base->Descriptors) << "after " << s.Runs << " runs";
#ifndef ZT_SANITIZED_MEMORY
    EXPECT_LE(s.ResidentKiB - base->ResidentKiB, kResidentToleranceKiB) << "after " << s.Runs;
#endif
  }
}

constexpr const char* kIncompatibleFirmware = "RADX-1.00";  // another family refuses the image

class SoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ztemu::Reset();
    ztemu::SetLogging(false);
    ASSERT_TRUE(dir.isValid());
    imagePath = dir.filePath(QStringLiteral("soak.eraw"));
    const std::vector<uint8_t> image = SmallImage();
    QFile file(imagePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
  }
  void TearDown() override {
    ztemu::SetLogging(true);
    ztemu::Reset();
  }

  QTemporaryDir dir;
  QString imagePath;
};

// The host reads the image file afresh for every run, as the window does in file mode.
class TFileHost : public TReliabilityHost {
 public:
  bool LoadFirmware(TFirmwareBlockList& blocks, TFirmwareVersion& version) override {
    std::ifstream file(Path, std::ios::binary);
    Image.assign(std::istreambuf_iterator<char>(file), {});
    return TReliabilityHost::LoadFirmware(blocks, version);
  }
  std::string Path;
};

}  // namespace

TEST_F(SoakTest, AThousandMixedRunsOfTheFlashingThreadLeaveNothingBehind) {
  TTally tally("soak: 1000 flashing-thread runs, 8 devices, 4 outcomes");
  TFileHost host;
  host.Path = imagePath.toStdString();
  std::vector<TBenchDevice> devices;
  for (int d = 0; d < kDevices; ++d) {
    devices.push_back(PlugBootDevice(host, d % 2 ? ztemu::Driver::Qm : ztemu::Driver::Ftdi,
                                     7000 + d, kCpu256x512));
  }

  // Run c on its device: the outcome rotates with the run, so every device meets all four.
  auto outcomeOf = [](int c) { return kOutcomes[(c + c / kDevices) % 4]; };
  int base = 0;
  auto before = [&](int c, TBenchDevice& device, int run) {
    if (run > 0) return false;
    const TOutcome outcome = outcomeOf(base + c);
    ztemu::Unplug(device.Id);
    ztemu::Configure(device.Id, [&](ztemu::DeviceConfig& cfg) {
      cfg.eraseStatus.Default = outcome == TOutcome::Locked ? STATUS_LOCKED : STATUS_OK;
      cfg.disconnectAfterParts.reset();
    });
    // Set apart from the reset: the bench re-arms the cut only when the value changes.
    if (outcome == TOutcome::CutOff) {
      ztemu::Configure(device.Id, [](ztemu::DeviceConfig& cfg) { cfg.disconnectAfterParts = 1; });
    }
    ztemu::Replug(device.Id);
    device.Dev->FwVersion.Parse(outcome == TOutcome::Incompatible ? kIncompatibleFirmware
                                                                  : "ZTQM-9.12");
    return true;
  };
  auto after = [&](int c, TBenchDevice& device, int, TWriteThread& thread) {
    const TOutcome outcome = outcomeOf(base + c);
    const std::vector<TLoggedLine> lines = host.TakeLines(device.Dev->Serial);
    host.TakeLines(0);
    std::string all;
    for (const auto& l : lines) all += l.Text + "\n";
    SCOPED_TRACE("run " + std::to_string(base + c) + " driver " +
                 std::to_string(device.Dev->Driver) + "\n" + all);
    switch (outcome) {
      case TOutcome::Success:
        tally.Survived();
        EXPECT_EQ(thread.ResultCode, wrOk);
        break;
      case TOutcome::Locked:
        tally.MustFail(thread.ResultCode != wrOk);
        EXPECT_EQ(thread.ResultCode, wrEraseFailed);
        EXPECT_EQ(thread.LastResponse, STATUS_LOCKED);
        break;
      case TOutcome::Incompatible:
        tally.MustFail(thread.ResultCode != wrOk);
        EXPECT_EQ(thread.ResultCode, wrIncompatible);
        break;
      case TOutcome::CutOff:
        // Gone after the first sector's part: the second sector's erase fails.
        tally.MustFail(thread.ResultCode != wrOk);
        EXPECT_EQ(thread.ResultCode, wrEraseFailed);
        break;
    }
  };

  std::vector<TSample> samples;
  int hangs = 0;
  for (base = 0; base < Runs(); base += kSampleEveryRuns) {
    hangs += RunCases(host, devices, kSampleEveryRuns, before, after, 60000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    samples.push_back({base + kSampleEveryRuns, OpenDescriptors(), ResidentKiB()});
  }
  for (int h = 0; h < hangs; ++h) tally.Hang();
  EXPECT_EQ(hangs, 0);
  EXPECT_EQ(tally.Cases(), Runs());
  ExpectFlat(samples, "flashing thread");
}

// The same through the window: two devices of each outcome, every flash started by its button,
// the image read from a file for every run, and every line also written to the log file.
TEST_F(SoakTest, AThousandMixedRunsThroughTheWindowLeaveNoDescriptorsBehind) {
  TTally tally("soak: 1000 runs through the window, 8 devices, 4 outcomes");
  struct TDevice {
    int Id;
    int32_t Serial;
    TOutcome Outcome;
  };
  std::vector<TDevice> devices;
  for (int d = 0; d < kDevices; ++d) {
    const TOutcome outcome = kOutcomes[d % 4];
    ztemu::DeviceConfig c;
    c.driver = d % 2 ? ztemu::Driver::Qm : ztemu::Driver::Ftdi;
    c.serial = std::to_string(8000 + d);
    c.cpuId = kCpu256x512;
    if (outcome == TOutcome::Locked) c.eraseStatus.Default = STATUS_LOCKED;
    if (outcome == TOutcome::Incompatible) c.firmware = kIncompatibleFirmware;
    devices.push_back({ztemu::Plug(c), 8000 + d, outcome});
  }

  QTemporaryDir exeDir;  // outlives the window, which saves its settings there
  auto form = std::make_unique<TMainForm>(QStringList{imagePath});
  form->ExeDirPreset = exeDir.path() + u'/';
  form->show();
  form->cbWritelogToFile->setChecked(true);
  ASSERT_TRUE(form->ExternFirmware);
  ASSERT_TRUE(
      WaitUntil([&] { return !form->DevTimer->isActive() && form->ScanThread == nullptr; }, 30000));
  ASSERT_EQ(form->DevList.size(), devices.size());

  auto record = [&](int32_t serial) -> TDevEntry* {
    for (TDevEntry* dev : form->DevList)
      if (dev->Serial == serial) return dev;
    return nullptr;
  };
  std::vector<TSample> samples;
  const int rounds = Runs() / kDevices;
  for (int round = 1; round <= rounds; ++round) {
    for (const TDevice& d : devices) {
      if (d.Outcome == TOutcome::CutOff) {
        // The bench re-arms the cut only when the value changes.
        ztemu::Unplug(d.Id);
        ztemu::Configure(d.Id, [](ztemu::DeviceConfig& c) { c.disconnectAfterParts.reset(); });
        ztemu::Configure(d.Id, [](ztemu::DeviceConfig& c) { c.disconnectAfterParts = 1; });
        ztemu::Replug(d.Id);
      }
      record(d.Serial)->Panel->btnFlash->click();
    }
    const bool ended = WaitUntil(
        [&] {
          for (TDevEntry* dev : form->DevList)
            if (dev->WriteThread.load() != nullptr) return false;
          return true;
        },
        60000);
    if (!ended) {
      tally.Hang();
      FAIL() << "round " << round << " did not end";
    }
    for (const TDevice& d : devices) {
      const TDevEntry* dev = record(d.Serial);
      const QString status = dev->Panel->lblMessage->text();
      SCOPED_TRACE("round " + std::to_string(round) + ", device " + std::to_string(d.Serial));
      switch (d.Outcome) {
        case TOutcome::Success:
          tally.Survived();
          EXPECT_EQ(status, kFlashDoneStatus);
          break;
        case TOutcome::Locked:
          tally.MustFail(status != kFlashDoneStatus);
          EXPECT_EQ(status, QStringLiteral("Прибор заблокирован"));
          break;
        case TOutcome::Incompatible:
          tally.MustFail(status != kFlashDoneStatus);
          EXPECT_EQ(status, QStringLiteral("Прошивка и прибор не совместимы"));
          break;
        case TOutcome::CutOff:
          tally.MustFail(status != kFlashDoneStatus);
          EXPECT_EQ(status, QStringLiteral("Ошибка 5 при обновлении прошивки"));
          break;
      }
    }
    if (round * kDevices % kSampleEveryRuns == 0) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      long logBytes = 0;
      for (qint64 i = 0; i < form->reLog->LineCount(); ++i)
        logBytes += form->reLog->LineText(i).toUtf8().size() + 1;
      samples.push_back({round * kDevices, OpenDescriptors(), ResidentKiB(), logBytes / 1024});
    }
  }
  EXPECT_EQ(tally.Cases(), Runs());
  // The log pane keeps every line for the life of the process, so the window's memory grows
  // with the log by design: resident memory may grow by what the log holds (its text and line
  // records, twice over for the pane's chunks), no more; descriptors must stay flat.
  const TSample* base = nullptr;
  for (const TSample& s : samples) {
    std::printf("window: after %4d runs %3d descriptors, %6ld KiB resident, %5ld KiB of log\n",
                s.Runs, s.Descriptors, s.ResidentKiB, s.LogKiB);
    if (s.Runs == kWarmUpRuns) base = &s;
  }
  ASSERT_NE(base, nullptr);
  for (const TSample& s : samples) {
    if (s.Runs <= kWarmUpRuns) continue;
    EXPECT_EQ(s.Descriptors, base->Descriptors) << "after " << s.Runs << " runs";
#ifndef ZT_SANITIZED_MEMORY
    EXPECT_LE(s.ResidentKiB - base->ResidentKiB,
              2 * (s.LogKiB - base->LogKiB) + kResidentToleranceKiB)
        << "after " << s.Runs << " runs";
#endif
  }
  form->close();
}
