// A soak of 1,000 runs of the flashing thread over 8 devices, mixing success, a locked device, an
// incompatible device and a device cut off mid-run: every run reports its own outcome, and open
// file descriptors and resident memory come back to their level after a warm-up. A small image
// (two 512-byte sectors) keeps each run to milliseconds.
#include <QCoreApplication>
#include <fstream>
#include <iterator>

#include "SoakKit.h"
#include "Tally.h"
#include "WorkerKit.h"
#include "protocol/Packet.h"

using namespace soak;

namespace {

// The host reads the image file afresh for every run, as the window does in file mode.
class FileHost : public RecordingHost {
 public:
  std::shared_ptr<const FlashImage> LoadImage(const DevEntry& dev) override {
    std::ifstream file(Path, std::ios::binary);
    Image = std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
    return RecordingHost::LoadImage(dev);
  }
  std::string Path;
};

}  // namespace

TEST_F(SoakSlow, AThousandMixedRunsOfTheFlashingThreadLeaveNothingBehind) {
  Tally tally("soak: 1000 flashing-thread runs, 8 devices, 4 outcomes");
  FileHost host;
  host.Path = imagePath.toStdString();
  std::vector<BenchDevice> devices;
  for (int d = 0; d < kDevices; ++d) {
    devices.push_back(PlugBootDevice(host, d % 2 ? ztemu::Driver::Qm : ztemu::Driver::Ftdi,
                                     7000 + d, kCpu256x512));
  }

  // Run c on its device: the outcome rotates with the run, so every device meets all four.
  auto outcomeOf = [](int c) { return kOutcomes[(c + c / kDevices) % 4]; };
  int base = 0;
  auto before = [&](int c, BenchDevice& device, int run) {
    if (run > 0) return false;
    const SoakOutcome outcome = outcomeOf(base + c);
    ztemu::Unplug(device.Id);
    ztemu::Configure(device.Id, [&](ztemu::DeviceConfig& cfg) {
      cfg.EraseStatus.Default = outcome == SoakOutcome::Locked ? STATUS_LOCKED : STATUS_OK;
      cfg.DisconnectAfterParts.reset();
    });
    // Set apart from the reset: the bench re-arms the cut only when the value changes.
    if (outcome == SoakOutcome::CutOff) {
      ztemu::Configure(device.Id, [](ztemu::DeviceConfig& cfg) { cfg.DisconnectAfterParts = 1; });
    }
    ztemu::Replug(device.Id);
    device.Dev->FwVersion.Parse(outcome == SoakOutcome::Incompatible ? kIncompatibleFirmware
                                                                     : "ZTQM-9.12");
    return true;
  };
  auto after = [&](int c, BenchDevice& device, int, FlashRun& thread) {
    const SoakOutcome outcome = outcomeOf(base + c);
    const std::vector<LoggedLine> lines = host.TakeLines(device.Dev->SerialText);
    host.TakeLines({});
    std::string all;
    for (const auto& l : lines) all += l.Text + "\n";
    SCOPED_TRACE("run " + std::to_string(base + c) + " driver " +
                 std::to_string(device.Dev->Driver) + "\n" + all);
    switch (outcome) {
      case SoakOutcome::Success:
        tally.Survived();
        EXPECT_EQ(thread.Result().ResultCode, wrOk);
        break;
      case SoakOutcome::Locked:
        tally.MustFail(thread.Result().ResultCode != wrOk);
        EXPECT_EQ(thread.Result().ResultCode, wrEraseFailed);
        EXPECT_EQ(thread.Result().LastResponse, STATUS_LOCKED);
        break;
      case SoakOutcome::Incompatible:
        tally.MustFail(thread.Result().ResultCode != wrOk);
        EXPECT_EQ(thread.Result().ResultCode, wrIncompatible);
        break;
      case SoakOutcome::CutOff:
        // Gone after the first sector's part: the second sector's erase fails.
        tally.MustFail(thread.Result().ResultCode != wrOk);
        EXPECT_EQ(thread.Result().ResultCode, wrEraseFailed);
        break;
    }
  };

  std::vector<Sample> samples;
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
