// The flashing thread against the bench: what each run writes, sends and logs, how it ends, and
// several runs at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "firmware/FirmwareImageWriter.h"
#include "protocol/EventQueue.h"
#include "protocol/FlashRun.h"
#include "tests/support/BenchFixture.h"
#include "tests/support/EngineCaseRunner.h"
#include "tests/support/WaitUntil.h"
#include "usb/DevEntry.h"

using ztemu::Driver;

namespace {

using flashfacts::kCpu256x512;
using flashfacts::kCpu512K;
using flashfacts::kCpu64x4K;
using flashfacts::kCpuUnlisted;

std::vector<uint8_t> Blank(size_t bytes) {
  return std::vector<uint8_t>(bytes, 0xFF);
}

}  // namespace

class FlashTest : public BenchTest {
 protected:
  // A device as identification leaves it in bootloader mode, and the matching bench device.
  DevEntry& Device(Driver lib, int32_t serial, uint32_t cpuId,
                   const std::function<void(ztemu::DeviceConfig&)>& change = {}) {
    const int id = Plug(lib, std::to_string(serial), [&](ztemu::DeviceConfig& c) {
      c.CpuId = cpuId;
      if (change) change(c);
    });
    const ztemu::DeviceConfig config = ztemu::Config(id);
    // A record made in place: a record is neither copied nor moved.
    std::unique_ptr<DevEntry> dev(new DevEntry(
        BenchRecord(lib == Driver::Ftdi ? dkFtdi : dkQm, config.Serial, config.DevType)));
    AsBootloaderRecord(*dev, cpuId, config.Firmware, config.Bootloader);
    DevEntry* record = host.List.push_back(std::move(dev));
    ids_[record] = id;
    return *record;
  }
  int Id(const DevEntry& dev) { return ids_.at(&dev); }

  // A run of the device with the host's image, loaded now.
  std::unique_ptr<FlashRun> Thread(DevEntry& dev) { return host.NewRun(dev); }
  // The same, run here to its end.
  std::unique_ptr<FlashRun> Flash(DevEntry& dev) {
    auto run = Thread(dev);
    host.Run(*run);
    return run;
  }

  std::map<const DevEntry*, int> ids_;
};

// Its cases that take seconds (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class FlashSlow : public FlashTest {};

struct ProfileCase {
  Driver Lib;
  uint32_t Cpu;
  const char* Bootloader;
  const flashfacts::Layout* Map;  // as the processor's data sheet gives it
};

// The built-in image into a device of every profile, all at once over both libraries; each
// device holds the image laid out over its own sectors afterwards.
TEST_F(FlashSlow, BuiltinImageIntoEveryProfileAtOnce) {
  using flashfacts::LayoutOf;
  using flashfacts::UnlistedLayout;
  const std::vector<ProfileCase> cases = {
      {Driver::Ftdi, kCpu64x4K, "ZTQM-1.05", LayoutOf(kCpu64x4K)},
      {Driver::Qm, flashfacts::kCpu256K, "ZTQM-1.05", LayoutOf(flashfacts::kCpu256K)},
      {Driver::Ftdi, kCpu512K, "ZTQM-1.05", LayoutOf(kCpu512K)},
      {Driver::Qm, kCpu256x512, "ZTQM-1.05", LayoutOf(kCpu256x512)},
      {Driver::Ftdi, kCpuUnlisted, "ZTQM-1.05TR", &UnlistedLayout(/*board27=*/true)},
      {Driver::Qm, kCpuUnlisted, "ZTQM-1.05", &UnlistedLayout(/*board27=*/false)},
  };
  const std::vector<uint8_t> body = flashfacts::BuiltinBody(BuiltinImage());
  ASSERT_EQ(body.size(), flashfacts::kBuiltinBodyBytes);

  std::vector<DevEntry*> devs;
  std::vector<std::unique_ptr<FlashRun>> threads;
  for (size_t i = 0; i < cases.size(); ++i) {
    DevEntry& dev = Device(cases[i].Lib, 100 + static_cast<int32_t>(i), cases[i].Cpu,
                           [&](auto& c) { c.Bootloader = cases[i].Bootloader; });
    devs.push_back(&dev);
    threads.push_back(Thread(dev));
  }
  std::vector<FlashRun*> all;
  for (auto& t : threads) all.push_back(t.get());
  ASSERT_TRUE(host.RunAll(all, 120000));

  EXPECT_EQ(host.Loads(), static_cast<int>(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    const ProfileCase& c = cases[i];
    const DevEntry& dev = *devs[i];
    SCOPED_TRACE("serial " + std::to_string(dev.SerialNumber()));
    EXPECT_EQ(threads[i]->Result().ResultCode, wrOk);
    EXPECT_EQ(threads[i]->Result().LastResponse, STATUS_OK);
    const int first = c.Map->FirstSector();
    const int last = c.Map->LastSector(static_cast<uint32_t>(body.size()));
    EXPECT_EQ(threads[i]->Result().FirstSector, first);
    EXPECT_EQ(threads[i]->Result().LastSector, last);
    EXPECT_TRUE(ztemu::ReadFlash(Id(dev)) == flashfacts::FlashAfterRun(c.Map, body))
        << "flash differs from the image laid out over the device's sectors";
    EXPECT_EQ(ztemu::Breaches(Id(dev)), 0);
    const std::vector<std::string> sent = Sent(Id(dev));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "ERASE_SECTOR_2 " + std::to_string(first));
    EXPECT_EQ(sent.back(), "FINISH_OK");
    std::vector<std::string> lines = host.LinesOf(dev.SerialNumber());
    ASSERT_GE(lines.size(), 2u);
    if (c.Cpu == kCpuUnlisted) {
      // The fallback map is announced first.
      EXPECT_EQ(lines.front(),
                Line(lkNormal, dev.SerialNumber(), "Неизвестный идентификатор 12345678"));
      lines.erase(lines.begin());
    }
    EXPECT_EQ(lines.front(), Line(lkNormal, dev.SerialNumber(),
                                  "Прошивается сектора с " + std::to_string(first) + " по " +
                                      std::to_string(last)));
    EXPECT_EQ(lines.back(), Line(lkNormal, dev.SerialNumber(),
                                 "(T) Сектор " + std::to_string(last) + " записан"));
    const std::vector<int> progress = host.Progress(dev.SerialNumber());
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
  }
  // 0x20000 bytes from 0xA000 reach into sector 19 (0x28000..0x30000): 304 parts, and the
  // bar gets the truncated percentage of each part, each value once: 0 to 100.
  ASSERT_EQ(threads[2]->Result().TotalParts, flashfacts::kBuiltinParts512K);
  std::vector<int> every(101);
  for (int i = 0; i <= 100; ++i) every[i] = i;
  EXPECT_EQ(host.Progress(devs[2]->SerialNumber()), every);
}

TEST_F(FlashTest, A32KiBSectorGoesOutIn64Parts) {
  // Blank 4 KiB sectors 10 to 15, then the first part of the 32 KiB sector 16.
  host.Image =
      BuildFirmwareImage("ZTQM-9.20", std::nullopt,
                         enginecases::Concat({Blank(0x6000), enginecases::Pattern(512, 3)}));
  DevEntry& dev = Device(Driver::Qm, 8, kCpu512K);
  auto run = Flash(dev);
  EXPECT_EQ(run->Result().ResultCode, wrOk);
  EXPECT_EQ(run->Result().TotalParts, (0x18000 - 0xA000) / 512);

  std::vector<std::string> parts;
  for (const std::string& line : host.LinesOf(8)) {
    if (line.find("Часть") != std::string::npos) parts.push_back(line);
  }
  std::vector<std::string> expected;
  for (int p = 0; p < 64; ++p) {
    expected.push_back(Line(lkNormal, 8, "(T)\tЧасть " + std::to_string(p) + " из 64"));
  }
  EXPECT_EQ(parts, expected);
  // Six blank sectors of 8 parts each move the bar before the first write.
  const std::vector<int> progress = host.Progress(8);
  ASSERT_GT(progress.size(), 6u);
  EXPECT_TRUE(std::adjacent_find(progress.begin(), progress.end(), std::greater_equal<int>()) ==
              progress.end())
      << "each value once, rising";
  EXPECT_EQ(std::vector<int>(progress.begin(), progress.begin() + 6),
            (std::vector<int>{7, 14, 21, 28, 35, 42}));
  EXPECT_EQ(progress.back(), 100);
}

// A run emits each percentage once, on both libraries at once, with every part written and the
// image in the flash. 176 parts (sectors 10 to 17): more than one part to a percentage.
TEST_F(FlashTest, EachPercentageIsEmittedOnce) {
  const std::vector<uint8_t> body = enginecases::Pattern(176 * 512, 5);
  host.Image = BuildFirmwareImage("ZTQM-9.20", std::nullopt, body);
  DevEntry& ftdi = Device(Driver::Ftdi, 21, kCpu512K);
  DevEntry& qm = Device(Driver::Qm, 22, kCpu512K);
  std::vector<std::unique_ptr<FlashRun>> threads;
  threads.push_back(Thread(ftdi));
  threads.push_back(Thread(qm));
  ASSERT_TRUE(host.RunAll({threads[0].get(), threads[1].get()}));

  for (const auto& run : threads) {
    const int32_t serial = run->Device->SerialNumber();
    SCOPED_TRACE("serial " + std::to_string(serial));
    EXPECT_EQ(run->Result().ResultCode, wrOk);
    ASSERT_EQ(run->Result().TotalParts, 176);
    EXPECT_EQ(run->Result().DoneParts, 176);
    // The truncated percentage after each part, each value once.
    std::vector<int> expected;
    for (int done = 1; done <= 176; ++done) {
      const int percent = static_cast<int>(static_cast<double>(done) / 176 * 100);
      if (expected.empty() || expected.back() != percent) expected.push_back(percent);
    }
    EXPECT_EQ(host.Progress(serial), expected);
    const std::vector<uint8_t> flash = ztemu::ReadFlash(Id(*run->Device));
    EXPECT_TRUE(std::equal(body.begin(), body.end(),
                           flash.begin() + flashfacts::LayoutOf(kCpu512K)->BodyAt));
  }
}

// The engine's flash-run cases (tests/support/EngineCases.h) by their one runner, which
// tests/protocol plays over the scripted channel: those the bench can play, each with a tracker
// of its own.
TEST_F(FlashSlow, SendsEmitsAndEndsAsTheDeviceAnswers) {
  BenchCasePlayer player;
  enginecases::PlayFlashRunCases(player);
}

// A stop asked for during sector k lets k finish and starts nothing after it; a stop during the
// last sector comes too late to matter.
TEST_F(FlashTest, AStopRequestIsHonouredBetweenSectors) {
  host.Image = BuildFirmwareImage("ZTQM-9.20", std::nullopt, enginecases::Pattern(4 * 512, 7));
  for (const auto& [stopSector, result] : {std::pair{1, wrStopped}, std::pair{3, wrOk}}) {
    const int stopAt = stopSector;  // a copy that lambdas can capture
    SCOPED_TRACE("stop during sector " + std::to_string(stopAt));
    ClearBench();
    DevEntry& dev = Device(Driver::Ftdi, 20 + stopAt, kCpu256x512);
    auto run = Thread(dev);
    FlashRun* thread = run.get();
    ztemu::SetAnswerHook(
        Id(dev),
        [thread, stopAt](const ztemu::RequestRecord& r) -> std::optional<std::vector<uint8_t>> {
          if (!r.IsText && r.Code == WRITE_PART_2 && r.Sector == stopAt) thread->RequestStop();
          return std::nullopt;
        });
    host.Run(*run);
    EXPECT_EQ(run->Result().ResultCode, result);
    std::vector<std::string> sent = Sent(Id(dev));
    EXPECT_EQ(sent.back(), result == wrOk ? "FINISH_OK" : "FINISH_FAIL");
    sent.pop_back();
    EXPECT_EQ(sent.back(),
              "WRITE_PART_2 " + std::to_string(stopAt) + " " + (stopAt == 1 ? "4600" : "4A00"));
    EXPECT_EQ(
        host.LinesOf(dev.SerialNumber()).back(),
        Line(lkNormal, dev.SerialNumber(), "(T) Сектор " + std::to_string(stopAt) + " записан"));
  }
}

// An unlisted processor gets the fallback map; a VORN image on a ZTQM device goes out with the
// first command set. START_APP follows FINISH_OK only when the option is set at closing time.
TEST_F(FlashTest, StartAppFollowsFinishOkOnlyWithTheOption) {
  for (bool option : {false, true}) {
    SCOPED_TRACE(option ? "option set" : "option clear");
    ClearBench();
    RecordingHost local;
    local.StartApp = option;
    local.Image = BuildFirmwareImage("VORN-9.20", std::nullopt, enginecases::Pattern(512, 10));
    const int id = Plug(Driver::Qm, "40", [](auto& cfg) { cfg.CpuId = kCpuUnlisted; });
    DevEntry dev = BenchRecord(dkQm, "40");
    AsBootloaderRecord(dev, kCpuUnlisted);
    auto run = local.NewRun(dev);
    local.Run(*run);
    EXPECT_EQ(run->Result().ResultCode, wrOk);

    std::vector<std::string> expected = {"ERASE_SECTOR 4"};
    for (const char* address : {"4000", "4200", "4400", "4600", "4800", "4A00", "4C00", "4E00"}) {
      expected.push_back(std::string("WRITE_PART 4 ") + address);
    }
    expected.push_back("FINISH_OK");
    if (option) expected.push_back("START_APP");
    EXPECT_EQ(Sent(id), expected);
    const std::vector<std::string> lines = local.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), Line(lkNormal, 40, "Неизвестный идентификатор 12345678"));
    EXPECT_EQ(lines.back() == Line(lkNormal, 40, "Отправлена команда запуска приложения"), option);
  }
}

// A front end that stops draining closes its queue: a run that waits for room in the full queue
// returns at once, carries on to its end without waiting again, closes the device and ends as
// stopped.
TEST_F(FlashTest, ARunEndsWhenItsFullQueueIsClosed) {
  host.Image = BuildFirmwareImage("ZTQM-9.20", std::nullopt, enginecases::Pattern(8 * 512, 11));
  DevEntry& dev = Device(Driver::Ftdi, 50, kCpu256x512);
  std::atomic<int> wakes{0};
  EventQueue queue([&] { ++wakes; }, 4);
  // Counts the run's pushes as they begin, before the queue takes or holds them.
  struct CountingSink : EventSink {
    explicit CountingSink(EventQueue& into) : Into(into) {}
    void Emit(EngineEvent event) override {
      ++Begun;
      Into.Emit(std::move(event));
    }
    EventQueue& Into;
    std::atomic<int> Begun{0};
  } sink(queue);
  auto run = host.NewRun(dev);
  run->Start(sink);
  // Nobody drains: four events fill the queue, and the run's fifth push waits for room.
  ASSERT_TRUE(WaitUntil([&] { return sink.Begun.load() >= 5; }, 30000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sink.Begun.load(), 5) << "the run waits in its push while the queue is full";
  EXPECT_EQ(Sent(Id(dev)), std::vector<std::string>{"ERASE_SECTOR_2 0"})
      << "the run sends nothing more while the queue is full";
  EXPECT_EQ(wakes.load(), 1) << "one wake until the queue is drained";
  run->RequestStop();
  queue.Close();
  run->Join();
  EXPECT_EQ(run->Result().ResultCode, wrStopped);
  EXPECT_EQ(Sent(Id(dev)).back(), "FINISH_FAIL");
  EXPECT_FALSE(ztemu::IsOpen(Id(dev)));
  EXPECT_TRUE(queue.TakeAll().empty()) << "a closed queue keeps nothing";
}
