// Identification of one new device: what it is sent, what is learnt, what is logged.
#include <optional>

#include "BenchFixture.h"
#include "protocol/DeviceScan.h"
#include "protocol/Identify.h"
#include "protocol/WriteResult.h"
#include "usb/DevChannel.h"

using ztemu::Driver;

namespace {

constexpr int32_t kSerial = 4711;
const std::string kRead = "READ_FW_VERSION";
const std::string kBoot = "READ_BOOT_VERSION";
const std::string kCpu = "READ_CPU_ID";
const std::string kAppRead = "FL_READ_VERSION$";
const std::string kRestart = "START_BOOT_LOADER";

std::string Key(const FirmwareVersion& v) {
  return v.Family + " " + std::to_string(v.Number) + (v.Suffix.empty() ? "" : " " + v.Suffix);
}

struct IdentifyCase {
  const char* Name;
  Driver Lib = Driver::Ftdi;
  std::function<void(ztemu::DeviceConfig&)> Config = {};
  ztemu::AnswerHook Hook = {};
  // Expected.
  int32_t ErrorCode = 0;
  bool BootMode = false;
  std::string Fw = " 0";
  std::string Boot = " 0";
  uint32_t ProcessorId = 0;
  bool NeedReconnect = false;
  std::vector<std::string> Lines = {};
  std::vector<std::string> Sent = {};
};

// Answers one packet command with the given bytes; the tracker answers everything else.
ztemu::AnswerHook AnswerPacket(uint16_t code, std::vector<uint8_t> bytes) {
  return [code, bytes](const ztemu::RequestRecord& r) -> std::optional<std::vector<uint8_t>> {
    if (!r.IsText && r.Code == code) return bytes;
    return std::nullopt;
  };
}

void App(ztemu::DeviceConfig& c) {
  c.BootMode = false;
}

std::vector<IdentifyCase> Cases() {
  const std::string sent = Line(lkNormal, kSerial, "Отправляем команду запуска загрузчика");
  return {
      {.Name = "bootloader",
       .BootMode = true,
       .Fw = "ZTQM 912",
       .Boot = "ZTQM 105",
       .ProcessorId = 0x26013F37,
       .Sent = {kRead, kBoot, kCpu}},
      {.Name = "bootloader with identifier 0",
       .Config = [](auto& c) { c.CpuId = 0; },
       .BootMode = true,
       .Fw = "ZTQM 912",
       .Boot = "ZTQM 105",
       .Sent = {kRead, kBoot, kCpu}},
      {.Name = "bootloader without identifier or bootloader version",
       .Config =
           [](auto& c) {
             c.CpuId = std::nullopt;
             c.Bootloader = std::nullopt;
           },
       .BootMode = true,
       .Fw = "ZTQM 912",
       .Lines = {Line(lkError, 0, "нет ответа на запрос идентификатора")},
       .Sent = {kRead, kBoot, kCpu}},
      {.Name = "identifier answer shorter than a header",
       .Hook = AnswerPacket(READ_CPU_ID, std::vector<uint8_t>(13, 0x80)),
       .BootMode = true,
       .Fw = "ZTQM 912",
       .Boot = "ZTQM 105",
       .Lines = {Line(lkError, 0, "нет ответа на запрос идентификатора")},
       .Sent = {kRead, kBoot, kCpu}},
      // The maker's library does not clear the buffer; only the two bytes received count.
      {.Name = "identifier payload shorter than four bytes",
       .Lib = Driver::Qm,
       .Hook = AnswerPacket(READ_CPU_ID, Answer(STATUS_OK, {0x37, 0x3F})),
       .BootMode = true,
       .Fw = "ZTQM 912",
       .Boot = "ZTQM 105",
       .ProcessorId = 0x3F37,
       .Sent = {kRead, kBoot, kCpu}},
      {.Name = "probe refused with status 129",
       .Lib = Driver::Qm,
       .Config = App,
       .Hook = AnswerPacket(READ_FW_VERSION, Answer(129, Bytes("ZTQM-9.12"))),
       .Fw = "ZTQM 912",
       .NeedReconnect = true,
       .Lines = {sent, Line(lkNormal, kSerial,
                            "Команда запуска загрузчика обработана. Переподключите устройство.")},
       .Sent = {kRead, kAppRead, kRestart}},
      {.Name = "application restarts with more text after STARTED",
       .Config =
           [](auto& c) {
             App(c);
             c.RestartAnswer = "STARTED, bye\r\n";
           },
       .Fw = "ZTQM 912",
       .NeedReconnect = true,
       .Lines = {sent, Line(lkNormal, kSerial,
                            "Команда запуска загрузчика обработана. Переподключите устройство.")},
       .Sent = {kRead, kAppRead, kRestart}},
      {.Name = "application answering Unknown",
       .Config =
           [](auto& c) {
             App(c);
             c.Firmware = std::string("Unknown\0", 8);
           },
       .Fw = "unk 1",
       .NeedReconnect = true,
       .Lines = {sent, Line(lkNormal, kSerial,
                            "Команда запуска загрузчика обработана. Переподключите устройство.")},
       .Sent = {kRead, kAppRead, kRestart}},
      {.Name = "restart refused",
       .Config =
           [](auto& c) {
             App(c);
             c.RestartAnswer = "START ERROR";
           },
       .Fw = "ZTQM 912",
       .Lines = {sent, Line(lkError, kSerial, "Ошибка запуска загрузчика")},
       .Sent = {kRead, kAppRead, kRestart}},
      {.Name = "unknown restart answer",
       .Config =
           [](auto& c) {
             App(c);
             c.RestartAnswer = "START_ERROR";
           },
       .Fw = "ZTQM 912",
       .Lines = {sent, Line(lkError, kSerial, "Неизвестный ответ прибора: <START_ERROR>")},
       .Sent = {kRead, kAppRead, kRestart}},
      // Device text is Windows-1251; the engine hands it on in its own bytes.
      {.Name = "unknown restart answer in Windows-1251",
       .Config =
           [](auto& c) {
             App(c);
             c.RestartAnswer = "\xCE\xF8\xE8\xE1\xEA\xE0";
           },
       .Fw = "ZTQM 912",
       .Lines = {sent,
                 Line(lkError, kSerial, "Неизвестный ответ прибора: <\xCE\xF8\xE8\xE1\xEA\xE0>")},
       .Sent = {kRead, kAppRead, kRestart}},
      {.Name = "restart unanswered",
       .Config =
           [](auto& c) {
             App(c);
             c.RestartAnswer = std::nullopt;
           },
       .Fw = "ZTQM 912",
       .Lines = {sent, Line(lkError, kSerial, "Прибор не ответил на команду запуска загрузчика.")},
       .Sent = {kRead, kAppRead, kRestart}},
      // An answer that reaches the host in two pieces is one answer: its rest is never taken
      // for the answer to the next command, and the tracker is asked each thing once.
      {.Name = "application answers cut after 8 bytes",
       .Config =
           [](auto& c) {
             App(c);
             c.AnswerSplitAt = 8;
           },
       .Fw = "ZTQM 912",
       .NeedReconnect = true,
       .Lines = {sent, Line(lkNormal, kSerial,
                            "Команда запуска загрузчика обработана. Переподключите устройство.")},
       .Sent = {kRead, kAppRead, kRestart}},
      {.Name = "application answers cut after 4 bytes, the rest 40 ms later",
       .Config =
           [](auto& c) {
             App(c);
             c.AnswerSplitAt = 4;
             c.AnswerSplitMs = 40;
           },
       .Fw = "ZTQM 912",
       .NeedReconnect = true,
       .Lines = {sent, Line(lkNormal, kSerial,
                            "Команда запуска загрузчика обработана. Переподключите устройство.")},
       .Sent = {kRead, kAppRead, kRestart}},
      {.Name = "application version of 7 bytes, four times",
       .Lib = Driver::Qm,
       .Config =
           [](auto& c) {
             App(c);
             c.Firmware = "ZT-9.12";
           },
       .ErrorCode = kScanNoAnswer,
       .Sent = {kRead, kAppRead, kAppRead, kAppRead, kAppRead}},
      {.Name = "no answer at all",
       .Lib = Driver::Qm,
       .Config =
           [](auto& c) {
             App(c);
             c.Firmware = std::nullopt;
           },
       .ErrorCode = kScanNoAnswer,
       .Sent = {kRead, kAppRead, kAppRead, kAppRead, kAppRead}},
      {.Name = "open fails",
       .Config = [](auto& c) { c.OpenFails = true; },
       .ErrorCode = kScanOpenFailed},
  };
}

}  // namespace

class IdentifyTest : public BenchTest {};

// Its cases that take seconds (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class IdentifySlow : public IdentifyTest {};

TEST_F(IdentifySlow, LearnsModeVersionsAndIdentifierAndLogsTheRestart) {
  for (const IdentifyCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    ClearBench();
    const int id = Plug(c.Lib, std::to_string(kSerial), c.Config);
    if (c.Hook) ztemu::SetAnswerHook(id, c.Hook);
    RecordingHost local;
    DeviceIdentification scan(local);
    const DriverKind kind = c.Lib == Driver::Ftdi ? dkFtdi : dkQm;
    DevEntry dev(std::to_string(kSerial), c.Lib == Driver::Ftdi ? kFtdiDevType : 1, kind,
                 BenchTable(kind));

    EXPECT_EQ(IdentifyDevice(scan, dev), c.ErrorCode == 0);
    EXPECT_EQ(scan.ErrorCode, c.ErrorCode);
    EXPECT_EQ(dev.BootMode, c.BootMode);
    EXPECT_EQ(Key(dev.FwVersion), c.Fw);
    EXPECT_EQ(Key(dev.BootVersion), c.Boot);
    EXPECT_EQ(dev.ProcessorId, c.ProcessorId);
    EXPECT_EQ(dev.NeedReconnect, c.NeedReconnect);
    EXPECT_EQ(local.Lines(), c.Lines);
    EXPECT_EQ(Sent(id), c.Sent);
    EXPECT_FALSE(ztemu::IsOpen(id));
  }
}

// The application's commands are bare text: 16 and 17 bytes, no closing zero.
TEST_F(IdentifyTest, TextCommandsGoOutWithoutAClosingZero) {
  const int id = Plug(Driver::Ftdi, std::to_string(kSerial), App);
  DeviceIdentification scan(host);
  DevEntry dev(std::to_string(kSerial), kFtdiDevType, dkFtdi, BenchTable(dkFtdi));
  ASSERT_TRUE(IdentifyDevice(scan, dev));
  std::vector<int64_t> written;
  for (const ztemu::CallRecord& call : ztemu::CallLog(id)) {
    if (call.Function == "FT_Write") written.push_back(call.Bytes);
  }
  EXPECT_EQ(written, (std::vector<int64_t>{14, 16, 17}));
}
