// The flash run's body on the caller's thread against a scripted channel: what it sends, what it
// emits and how it ends, with the device failing on demand.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "ScriptedChannel.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FirmwareImageWriter.h"
#include "protocol/FlashRun.h"
#include "protocol/Packet.h"
#include "tests/support/RecordingHost.h"

namespace {

std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(seed + i * 7);
  return data;
}

// Three 512-byte sectors of the 256 x 512-byte map, the middle one blank.
std::shared_ptr<const FlashImage> ThreeSectorImage() {
  std::vector<uint8_t> body = Pattern(512, 1);
  body.insert(body.end(), 512, 0xFF);
  const std::vector<uint8_t> tail = Pattern(512, 2);
  body.insert(body.end(), tail.begin(), tail.end());
  std::vector<uint8_t> file = BuildFirmwareImage("ZTQM-9.20", std::nullopt, body);
  auto image = std::make_shared<FlashImage>();
  image->Loaded = ParseFirmwareImage(file.data(), static_cast<uint32_t>(file.size()),
                                     image->Version, image->Blocks, [](const std::string&) {});
  return image;
}

uint16_t CodeOf(const std::vector<uint8_t>& request) {
  return Packet::Decode(request.data(), request.size()).Code;
}

std::string L(const std::string& text) {
  return "0|30|" + text;
}
std::string E(const std::string& text) {
  return "1|30|" + text;
}

struct RunCase {
  const char* Name;
  std::function<void(ScriptedChannel&)> Fault;
  bool StopFirst;
  int32_t Result;
  int32_t LastResponse;
  std::vector<std::string> Sent;
  std::vector<std::string> LastLines;
};

}  // namespace

TEST(FlashRunScriptTest, SendsEmitsAndEndsAsTheDeviceAnswers) {
  const std::vector<std::string> good = {"ERASE_SECTOR_2 0", "WRITE_PART_2 0 4400",
                                         "ERASE_SECTOR_2 2", "WRITE_PART_2 2 4800", "FINISH_OK"};
  const std::vector<RunCase> cases = {
      {"every step answered: the blank sector is skipped",
       {},
       false,
       wrOk,
       STATUS_OK,
       good,
       {L("(T) Перепрошивка сектора 2:"), L("(T) Стираем сектор 2..."),
        L("(T) Стирание сектора 2: OK"), L("(T) Запись сектора 2:"), L("(T)\tЧасть 0 из 1"),
        L("(T) Сектор 2 записан")}},
      {"an acknowledgement echoing another sector fails the erase at once",
       [](ScriptedChannel& c) {
         c.Script = [](const std::vector<uint8_t>& r,
                       size_t) -> std::optional<std::vector<uint8_t>> {
           if (CodeOf(r) == ERASE_SECTOR_2) return BuildPacket(STATUS_OK, 5, 0);
           return ScriptedChannel::Bootloader(r);
         };
       },
       false,
       wrEraseFailed,
       0,
       {"ERASE_SECTOR_2 0", "FINISH_FAIL"},
       {L("(T) Стираем сектор 0..."), E("(T) Стирание сектора 0: Ошибка!")}},
      {"a write lost on its way is sent again",
       [](ScriptedChannel& c) { c.LostAttempts = {1}; },
       false,
       wrOk,
       STATUS_OK,
       good,
       {L("(T) Сектор 2 записан")}},
      {"a write unanswered three times ends the run",
       [](ScriptedChannel& c) {
         c.Script = [](const std::vector<uint8_t>& r,
                       size_t) -> std::optional<std::vector<uint8_t>> {
           if (CodeOf(r) == WRITE_PART_2) return std::nullopt;
           return ScriptedChannel::Bootloader(r);
         };
       },
       false,
       wrWriteFailed,
       STATUS_OK,
       {"ERASE_SECTOR_2 0", "WRITE_PART_2 0 4400", "WRITE_PART_2 0 4400", "WRITE_PART_2 0 4400",
        "FINISH_FAIL"},
       {L("(T)\tЧасть 0 из 1"), E("(T) Ошибка при записи сектора 0 (0, 0, 0, 0, 0)")}},
      {"a locked device",
       [](ScriptedChannel& c) {
         c.Script = [](const std::vector<uint8_t>& r,
                       size_t) -> std::optional<std::vector<uint8_t>> {
           if (CodeOf(r) == ERASE_SECTOR_2) return ScriptedChannel::Ack(r, STATUS_LOCKED);
           return ScriptedChannel::Bootloader(r);
         };
       },
       false,
       wrEraseFailed,
       STATUS_LOCKED,
       {"ERASE_SECTOR_2 0", "FINISH_FAIL"},
       {E("(T) Стирание сектора 0: Ошибка!")}},
      {"the device cannot be opened",
       [](ScriptedChannel& c) { c.OpenFails = true; },
       false,
       wrOpenFailed,
       0,
       {},
       {L("Прошивается сектора с 0 по 2"), E("Не удалось открыть устройство")}},
      // The last part was written, but the device never learnt that the image is complete.
      {"FINISH_OK cannot be written",
       [](ScriptedChannel& c) { c.LostAttempts = {4}; },
       false,
       wrWriteFailed,
       STATUS_OK,
       {"ERASE_SECTOR_2 0", "WRITE_PART_2 0 4400", "ERASE_SECTOR_2 2", "WRITE_PART_2 2 4800"},
       {L("(T) Сектор 2 записан")}},
      // A fault of the program, not of the device, ends this run and not the process.
      {"the channel throws while a part is written",
       [](ScriptedChannel& c) {
         c.Script = [](const std::vector<uint8_t>& r,
                       size_t) -> std::optional<std::vector<uint8_t>> {
           if (CodeOf(r) == WRITE_PART_2) throw std::runtime_error("no memory");
           return ScriptedChannel::Bootloader(r);
         };
       },
       false,
       wrWriteFailed,
       STATUS_OK,
       {"ERASE_SECTOR_2 0", "WRITE_PART_2 0 4400"},
       {L("(T) Запись сектора 0:"), L("(T)\tЧасть 0 из 1"),
        E("Исключение \"no memory\" при прошивке")}},
      {"a stop asked before the first sector",
       {},
       true,
       wrStopped,
       0,
       {"FINISH_FAIL"},
       {L("Прошивается сектора с 0 по 2")}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedChannel channel;
    if (c.Fault) c.Fault(channel);
    DevEntry dev = ScriptedDevice(channel);
    dev.BootMode = true;
    dev.ProcessorId = 0x400FE000;
    dev.FwVersion.Parse("ZTQM-9.12");
    dev.BootVersion.Parse("ZTQM-1.05");
    FlashRun run(dev, ThreeSectorImage());
    if (c.StopFirst) run.RequestStop();
    RecordingHost events;
    run.Execute(events);

    EXPECT_EQ(channel.Sent(), c.Sent);
    const std::vector<std::string> lines = events.Lines();
    ASSERT_GE(lines.size(), c.LastLines.size());
    EXPECT_EQ(std::vector<std::string>(
                  lines.end() - static_cast<std::ptrdiff_t>(c.LastLines.size()), lines.end()),
              c.LastLines);
    EXPECT_FALSE(channel.IsOpen) << "the device is closed at the end";
    EXPECT_TRUE(events.EndedLast(&run)) << "the run's end is its last event";
    const std::optional<RunResult> ended = events.EndOf(&run);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->ResultCode, c.Result);
    EXPECT_EQ(ended->LastResponse, c.LastResponse);
    EXPECT_EQ(ended->TotalParts, 3);
    EXPECT_EQ(ended->ImageVersion.Number, 920);
    if (c.Result == wrOk) {
      EXPECT_EQ(ended->DoneParts, 3);
      EXPECT_EQ(events.Progress(dev.Serial), (std::vector<int>{33, 66, 100}));
    }
  }
}

// An image that did not load ends the run with code 1 before anything touches the device; the
// start-application option is read as the run closes.
TEST(FlashRunScriptTest, NoImageMeansNoDeviceAndStartAppFollowsTheOption) {
  ScriptedChannel channel;
  DevEntry dev = ScriptedDevice(channel);
  dev.BootMode = true;
  dev.ProcessorId = 0x400FE000;
  dev.FwVersion.Parse("ZTQM-9.12");
  dev.BootVersion.Parse("ZTQM-1.05");
  for (const auto& image :
       {std::shared_ptr<const FlashImage>(), std::make_shared<const FlashImage>()}) {
    FlashRun run(dev, image);
    RecordingHost events;
    run.Execute(events);
    EXPECT_EQ(run.Result().ResultCode, wrImageLoadFailed);
    EXPECT_TRUE(events.Lines().empty());
    EXPECT_TRUE(channel.Sent().empty());
  }

  std::atomic<bool> startApp{true};
  FlashRun run(dev, ThreeSectorImage(), &startApp);
  RecordingHost events;
  run.Execute(events);
  EXPECT_EQ(run.Result().ResultCode, wrOk);
  EXPECT_EQ(channel.Sent().back(), "START_APP");
  EXPECT_EQ(events.Lines().back(), L("Отправлена команда запуска приложения"));
}
