// Identification against a scripted channel, without a bench or a thread: what it asks, what it
// learns, and the lines it emits, with what a device sent left in the device's own bytes.
#include <gtest/gtest.h>

#include "ScriptedChannel.h"
#include "protocol/DeviceScan.h"
#include "protocol/Packet.h"
#include "protocol/WriteResult.h"
#include "tests/support/RecordingHost.h"

namespace {

// An application: silent to bootloader packets, answering its two text commands.
ScriptedChannel::AnswerScript Application(const std::string& restartAnswer) {
  return [restartAnswer](const std::vector<uint8_t>& r,
                         size_t) -> std::optional<std::vector<uint8_t>> {
    const std::string text(r.begin(), r.end());
    if (text == kAppReadVersionCommand)
      return std::vector<uint8_t>{'Z', 'T', 'Q', 'M', '-', '9', '.', '1', '2'};
    if (text == kAppStartBootloaderCommand) {
      return std::vector<uint8_t>(restartAnswer.begin(), restartAnswer.end());
    }
    return std::nullopt;
  };
}

}  // namespace

TEST(IdentifyScriptTest, BootloaderApplicationAndDevicesThatFail) {
  struct Case {
    const char* Name;
    std::function<void(ScriptedChannel&)> Setup;
    int32_t ErrorCode;
    bool BootMode;
    bool NeedReconnect;
    uint32_t ProcessorId;
    std::vector<std::string> Sent;
    std::vector<std::string> Lines;
  };
  const std::string started = "0|30|Отправляем команду запуска загрузчика";
  // "Ошибка" in Windows-1251, an escape sequence and a tab after it.
  const std::string cp1251Answer = "\xCE\xF8\xE8\xE1\xEA\xE0\x1B[2J\t!";
  const std::vector<Case> cases = {
      {"a bootloader",
       {},
       0,
       true,
       false,
       0x400FE000,
       {"READ_FW_VERSION", "READ_BOOT_VERSION", "READ_CPU_ID"},
       {}},
      {"an application that restarts",
       [](ScriptedChannel& c) { c.Script = Application("STARTED"); },
       0,
       false,
       true,
       0,
       {"READ_FW_VERSION", kAppReadVersionCommand, kAppStartBootloaderCommand},
       {started, "0|30|Команда запуска загрузчика обработана. Переподключите устройство."}},
      // The engine keeps what the device sent in its own code page, control bytes made '?'.
      {"an application with an unknown answer",
       [&](ScriptedChannel& c) { c.Script = Application(cp1251Answer); },
       0,
       false,
       false,
       0,
       {"READ_FW_VERSION", kAppReadVersionCommand, kAppStartBootloaderCommand},
       {started, "1|30|Неизвестный ответ прибора: <\xCE\xF8\xE8\xE1\xEA\xE0?[2J?!>"}},
      {"a device that answers nothing",
       [](ScriptedChannel& c) { c.Script = [](auto&, size_t) { return std::nullopt; }; },
       kScanNoAnswer,
       false,
       false,
       0,
       {"READ_FW_VERSION", kAppReadVersionCommand, kAppReadVersionCommand, kAppReadVersionCommand,
        kAppReadVersionCommand},
       {}},
      {"a device that cannot be opened",
       [](ScriptedChannel& c) { c.OpenFails = true; },
       kScanOpenFailed,
       false,
       false,
       0,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedChannel channel;
    if (c.Setup) c.Setup(channel);
    DevEntry dev = ScriptedDevice(channel);
    RecordingHost events;
    DeviceIdentification scan(events);
    EXPECT_EQ(IdentifyDevice(scan, dev), c.ErrorCode == 0);
    EXPECT_EQ(scan.ErrorCode, c.ErrorCode);
    EXPECT_EQ(dev.BootMode, c.BootMode);
    EXPECT_EQ(dev.NeedReconnect, c.NeedReconnect);
    EXPECT_EQ(dev.ProcessorId, c.ProcessorId);
    EXPECT_EQ(channel.Sent(), c.Sent);
    EXPECT_EQ(events.Lines(), c.Lines);
    EXPECT_FALSE(channel.IsOpen);
  }
}
