// Interrupted flashes as the user sees them: sixteen devices flashed at once by the window, each
// interrupted in its own way at its own part. No panel and no log line may show success, every
// flash button comes back, and once the devices are back a click on each flashes the image.
#include <QElapsedTimer>

#include "Interruption.h"
#include "Tally.h"
#include "WorkerKit.h"
#include "tests/support/WindowFixture.h"

namespace {

constexpr uint8_t kFill = 0x00;
constexpr int32_t kFirstSerial = 3000;
constexpr int kFlashTimeoutMs = 180000;

struct WindowCut {
  FaultType Fault;
  int Part;
};

// Each fault at the first part, at the end of the first sector, in the middle of a 32 KiB
// sector, and at the last part.
std::vector<WindowCut> Cuts() {
  std::vector<WindowCut> cuts;
  for (FaultType fault :
       {FaultType::CutOff, FaultType::AckLost, FaultType::AckShort, FaultType::AckWrongAddress})
    for (int k : {1, 8, 152, kBuiltinParts}) cuts.push_back({fault, k});
  return cuts;
}

}  // namespace

class WindowInterruptionSlow : public WindowTest {};

TEST_F(WindowInterruptionSlow, NoInterruptedFlashShowsSuccessAndTheWindowFlashesAgain) {
  Tally tally("window: 16 devices interrupted at once (4 faults x parts 1, 8, 152, 304)");
  const std::vector<WindowCut> cuts = Cuts();
  const std::vector<uint8_t> expected = FlashAfterGoodRun(BuiltinImage(), kFill);
  std::vector<int> ids;
  std::vector<std::unique_ptr<std::atomic<int>>> finishOk;
  for (size_t i = 0; i < cuts.size(); ++i) {
    ztemu::DeviceConfig config;
    config.Driver = i % 2 ? ztemu::Driver::Qm : ztemu::Driver::Ftdi;
    config.Serial = std::to_string(kFirstSerial + static_cast<int>(i));
    config.FlashFill = kFill;
    ids.push_back(ztemu::Plug(config));
    finishOk.push_back(std::make_unique<std::atomic<int>>(0));
    InjectFault(ids.back(), cuts[i].Fault, cuts[i].Part, *finishOk.back());
  }

  Open({}, /*autoFlash=*/true);
  ASSERT_TRUE(WaitForScan(60000));
  // Every tracker was taken in: each has its lines. Automatic flashing starts each one as soon as
  // it is in, so one cut off at its first part may already have left the list again.
  for (size_t i = 0; i < cuts.size(); ++i) {
    ASSERT_FALSE(DeviceLines(kFirstSerial + static_cast<int32_t>(i)).isEmpty()) << i;
  }
  ASSERT_TRUE(WaitUntil([&] { return Flashing(); }, 10000));
  ASSERT_TRUE(WaitForFlashes(kFlashTimeoutMs));

  for (size_t i = 0; i < cuts.size(); ++i) {
    const int32_t serial = kFirstSerial + static_cast<int32_t>(i);
    SCOPED_TRACE("device " + std::to_string(serial) + ", fault " +
                 std::to_string(static_cast<int>(cuts[i].Fault)) + " at part " +
                 std::to_string(cuts[i].Part));
    const int32_t code = ExpectedResult(cuts[i].Fault, cuts[i].Part);
    const QString failureLine =
        QStringLiteral("Ошибка %1 при прошивке. Последний код ответа прибора 128").arg(code);
    if (cuts[i].Fault == FaultType::CutOff) {
      // Its device left the bus: the scan that its lost run asks for at once takes the record
      // out, after the run's red line.
      ASSERT_TRUE(WaitUntil([&] { return !Record(serial).has_value(); }, 10000));
      tally.MustFail(*finishOk[i] == 0);
      EXPECT_EQ(*finishOk[i], 0);
      const auto lines = ShownLines(serial);
      ASSERT_GE(lines.size(), 2u);
      EXPECT_TRUE(lines[lines.size() - 2].Text.contains(failureLine));
      EXPECT_EQ(lines[lines.size() - 2].Colour, kRed);
      EXPECT_TRUE(lines.back().Text.contains(QStringLiteral("Прибор отключен")));
      continue;
    }
    const std::optional<Tracker> dev = Record(serial);
    ASSERT_NE(dev, std::nullopt);
    const bool shownAsFailure = !ShowsSuccess(dev) && *finishOk[i] == 0;
    tally.MustFail(shownAsFailure);
    EXPECT_TRUE(shownAsFailure);
    EXPECT_EQ(Status(dev), QStringLiteral("Ошибка %1 при обновлении прошивки").arg(code));
    EXPECT_EQ(StatusColour(dev), kRed);
    ASSERT_FALSE(ShownLines(serial).empty());
    EXPECT_TRUE(ShownLines(serial).back().Text.contains(failureLine));
    EXPECT_EQ(ShownLines(serial).back().Colour, kRed);
    EXPECT_TRUE(FlashButton(dev)->isEnabled());
  }

  // The devices come back; one click each flashes them all again.
  // The devices come back: those that had left are taken in again by a scan (and flashed at
  // once); one click each flashes the others again.
  for (size_t i = 0; i < ids.size(); ++i) RestoreDevice(ids[i], *finishOk[i]);
  form->Poller.DeviceListChanged();
  ASSERT_TRUE(WaitUntil([&] { return form->Poller.Devices().size() == cuts.size(); }, 60000));
  for (const Tracker& dev : form->Poller.Devices()) {
    if (!form->Poller.Flashing(dev)) FlashButton(dev)->click();
  }
  ASSERT_TRUE(Flashing());
  ASSERT_TRUE(WaitForFlashes(kFlashTimeoutMs));
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::optional<Tracker> dev = Record(kFirstSerial + static_cast<int32_t>(i));
    ASSERT_NE(dev, std::nullopt);
    SCOPED_TRACE("device " + std::to_string(dev->SerialNumber()));
    EXPECT_EQ(Status(dev), kFlashDoneStatus);
    EXPECT_EQ(StatusColour(dev), kGreen);
    EXPECT_EQ(*finishOk[i], 1);
    EXPECT_TRUE(ztemu::ReadFlash(ids[i]) == expected) << "the flash differs from the image";
    EXPECT_EQ(ztemu::Breaches(ids[i]), 0);
  }
}
