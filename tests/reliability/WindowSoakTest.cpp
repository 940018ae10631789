// A soak of 1,000 runs through the window over 8 devices, mixing success, a locked device, an
// incompatible device and a device cut off mid-run: every run shows its own outcome, and open
// file descriptors come back to their level after a warm-up.
#include <QCoreApplication>

#include "SoakKit.h"
#include "Tally.h"
#include "protocol/Packet.h"
#include "tests/support/WindowFixture.h"

using namespace soak;

class WindowSoakSlow : public SoakSlow {};

// The same through the window: two devices of each outcome, every flash started by its button,
// the image read from a file for every run, and every line also written to the log file.
TEST_F(WindowSoakSlow, AThousandMixedRunsThroughTheWindowLeaveNoDescriptorsBehind) {
  Tally tally("soak: 1000 runs through the window, 8 devices, 4 outcomes");
  struct Device {
    int Id;
    int32_t Serial;
    SoakOutcome Outcome;
  };
  std::vector<Device> devices;
  for (int d = 0; d < kDevices; ++d) {
    const SoakOutcome outcome = kOutcomes[d % 4];
    ztemu::DeviceConfig c;
    c.Driver = d % 2 ? ztemu::Driver::Qm : ztemu::Driver::Ftdi;
    c.Serial = std::to_string(8000 + d);
    c.CpuId = kCpu256x512;
    if (outcome == SoakOutcome::Locked) c.EraseStatus.Default = STATUS_LOCKED;
    if (outcome == SoakOutcome::Incompatible) c.Firmware = kIncompatibleFirmware;
    devices.push_back({ztemu::Plug(c), 8000 + d, outcome});
  }

  QTemporaryDir exeDir;  // outlives the window, which saves its settings there
  auto form = std::make_unique<MainWindow>(QStringList{imagePath});
  form->ExeDirPreset = exeDir.path() + u'/';
  form->show();
  form->findChild<QCheckBox*>(QStringLiteral("cbWritelogToFile"))->setChecked(true);
  ASSERT_TRUE(form->ExternFirmware);
  ASSERT_TRUE(
      WaitUntil([&] { return !form->Poller.ScanPending() && !form->Poller.Scanning(); }, 30000));
  ASSERT_EQ(form->Poller.Devices().size(), devices.size());

  auto record = [&](int32_t serial) -> std::optional<Tracker> {
    for (const Tracker& dev : form->Poller.Devices())
      if (dev.SerialNumber() == serial) return dev;
    return std::nullopt;
  };
  std::vector<Sample> samples;
  const int rounds = Runs() / kDevices;
  for (int round = 1; round <= rounds; ++round) {
    for (const Device& d : devices) {
      if (d.Outcome == SoakOutcome::CutOff) {
        // The bench re-arms the cut only when the value changes.
        ztemu::Unplug(d.Id);
        ztemu::Configure(d.Id, [](ztemu::DeviceConfig& c) { c.DisconnectAfterParts.reset(); });
        ztemu::Configure(d.Id, [](ztemu::DeviceConfig& c) { c.DisconnectAfterParts = 1; });
        ztemu::Replug(d.Id);
      }
      form->PanelOf(*record(d.Serial))->FlashButton()->click();
    }
    const bool ended = WaitUntil(
        [&] {
          for (const Tracker& dev : form->Poller.Devices())
            if (form->Poller.Flashing(dev)) return false;
          return true;
        },
        60000);
    if (!ended) {
      tally.Hang();
      FAIL() << "round " << round << " did not end";
    }
    for (const Device& d : devices) {
      const std::optional<Tracker> dev = record(d.Serial);
      ASSERT_TRUE(dev.has_value()) << "device " << d.Serial << " left the list";
      const QString status = form->PanelOf(*dev)->Status();
      SCOPED_TRACE("round " + std::to_string(round) + ", device " + std::to_string(d.Serial));
      switch (d.Outcome) {
        case SoakOutcome::Success:
          tally.Survived();
          EXPECT_EQ(status, kFlashDoneStatus);
          break;
        case SoakOutcome::Locked:
          tally.MustFail(status != kFlashDoneStatus);
          EXPECT_EQ(status, QStringLiteral("Прибор заблокирован"));
          break;
        case SoakOutcome::Incompatible:
          tally.MustFail(status != kFlashDoneStatus);
          EXPECT_EQ(status, QStringLiteral("Прошивка и прибор не совместимы"));
          break;
        case SoakOutcome::CutOff:
          tally.MustFail(status != kFlashDoneStatus);
          EXPECT_EQ(status, QStringLiteral("Ошибка 5 при обновлении прошивки"));
          break;
      }
    }
    if (round * kDevices % kSampleEveryRuns == 0) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      long logBytes = 0;
      for (qint64 i = 0; i < form->Log().LineCount(); ++i)
        logBytes += form->Log().LineText(i).toUtf8().size() + 1;
      samples.push_back({round * kDevices, OpenDescriptors(), ResidentKiB(), logBytes / 1024});
    }
  }
  EXPECT_EQ(tally.Cases(), Runs());
  // The log pane keeps every line for the life of the process, so the window's memory grows
  // with the log by design: resident memory may grow by what the log holds (its text and line
  // records, twice over for the pane's chunks), no more; descriptors must stay flat.
  const Sample* base = nullptr;
  for (const Sample& s : samples) {
    std::printf("window: after %4d runs %3d descriptors, %6ld KiB resident, %5ld KiB of log\n",
                s.Runs, s.Descriptors, s.ResidentKiB, s.LogKiB);
    if (s.Runs == kWarmUpRuns) base = &s;
  }
  ASSERT_NE(base, nullptr);
  for (const Sample& s : samples) {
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
