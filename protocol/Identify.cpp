// Identification of a new device on the scan thread: bootloader probe, application version,
// bootloader version and processor identifier, restart of the application into the bootloader.
#include "Identify.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "Packet.h"
#include "WriteResult.h"
#include "firmware/DeviceText.h"
#include "usb/DevChannel.h"
#include "usb/LogText.h"

namespace {

constexpr size_t kAppReadVersionBytes = sizeof kAppReadVersionCommand - 1;          // 16
constexpr size_t kAppStartBootloaderBytes = sizeof kAppStartBootloaderCommand - 1;  // 17
constexpr char kRestartAccepted[] = "STARTED";
// An FTDI read returns what had arrived 1 ms after the first byte, so an answer that the chip
// hands over in two transfers (its latency timer cut it) comes in two reads. The application's
// text answers carry no end mark: an answer is all that arrives until the line has been quiet
// this long, well above the chip's default latency timer of 16 ms.
constexpr uint32_t kTextAnswerQuietMs = 50;
// Bytes read after the first piece of a text answer, or thrown away before a command, at most:
// a device that never stops sending cannot hold the scan.
constexpr size_t kTextAnswerRestMaxBytes = 64 * 1024;
constexpr char kRestartRefused[] = "START ERROR";

bool SendQuery(DevConnection& channel, uint16_t code) {
  const std::vector<uint8_t> request = BuildPacket(code, kNoSector, 0);
  return DevWrite(channel, request.data(), static_cast<uint32_t>(request.size()));
}

// Bytes received, never more than the buffer given to the read.
size_t ReadInto(DevConnection& channel, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs) {
  const int received = DevRead(channel, buffer, capacity, timeoutMs);
  return static_cast<size_t>(std::clamp<int>(received, 0, static_cast<int>(capacity)));
}

// One whole text answer: the first bytes within `timeoutMs`, then all that follows until the line
// is quiet. Bytes beyond `capacity` are read and dropped, never left for the next command. A
// library that hands over whole transfers has nothing more to give.
size_t ReadTextAnswer(DevConnection& channel, uint8_t* buffer, uint32_t capacity,
                      uint32_t timeoutMs) {
  size_t received = ReadInto(channel, buffer, capacity, timeoutMs);
  if (received == 0 || DevReadsWholeTransfers(channel)) return received;
  uint8_t rest[kQueryAnswerMaxBytes];
  for (size_t restBytes = 0; restBytes < kTextAnswerRestMaxBytes;) {
    const size_t got = ReadInto(channel, rest, sizeof rest, kTextAnswerQuietMs);
    if (got == 0) break;
    const size_t keep = std::min(got, capacity - received);
    std::memcpy(buffer + received, rest, keep);
    received += keep;
    restBytes += got;
  }
  return received;
}

// Bytes waiting before a text command is sent answer nothing that is asked now (the rest of an
// earlier answer, or an earlier attempt's answer that came late): they are thrown away, so that
// they can never be read as the answer to this command.
void DiscardStaleInput(DevConnection& channel) {
  if (DevReadsWholeTransfers(channel)) return;
  uint8_t stale[kQueryAnswerMaxBytes];
  for (size_t dropped = 0; dropped < kTextAnswerRestMaxBytes;) {
    const size_t got = ReadInto(channel, stale, sizeof stale, 0);
    if (got == 0) break;
    dropped += got;
  }
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

void IdentifyContext::Log(LogKind kind, const DevEntry* device, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatLogText(format, args);
  va_end(args);
  EmitLine(
      LineEvent{kind, device != nullptr ? device->SerialText : std::string(), std::move(text), {}});
}

bool IdentifyDevice(IdentifyContext& scan, DevEntry& dev) {
  // Closed when it goes, also when an exception ends the identification: a device left open
  // would refuse every later scan's open.
  DevConnection channel(dev);
  if (!DevOpen(channel)) {
    if (!channel.OpenFailure.empty()) {
      scan.Log(lkError, &dev, kOpenFailureFormat, channel.OpenFailure.c_str());
    }
    scan.ErrorCode = kScanOpenFailed;
    return false;
  }
  if (ProbeBootloader(scan, channel, dev)) {
    dev.BootMode = true;
  } else if (!ReadAppVersion(scan, channel, dev)) {
    scan.ErrorCode = kScanNoAnswer;
  }
  if (scan.ErrorCode == 0) {
    if (dev.BootMode) {
      ReadBootInfo(scan, channel, dev);
    } else {
      StartBootloader(scan, channel, dev);
    }
  }
  DevClose(channel);
  return scan.ErrorCode == 0;
}

bool ProbeDevice(IdentifyContext& scan, DevEntry& dev) {
  DevConnection channel(dev);
  if (!DevOpen(channel)) return false;
  if (!ProbeBootloader(scan, channel, dev)) return false;  // closed as the channel goes
  dev.BootMode = true;
  ReadBootInfo(scan, channel, dev);
  DevClose(channel);
  return true;
}

bool ProbeBootloader(IdentifyContext&, DevConnection& channel, DevEntry& dev) {
  uint8_t answer[kQueryAnswerMaxBytes] = {};
  if (!SendQuery(channel, READ_FW_VERSION)) return false;
  const size_t received = ReadInto(channel, answer, sizeof answer, kProbeTimeoutMs);
  size_t payloadOffset = 0;
  if (!CheckQueryAnswer(answer, received, payloadOffset)) return false;
  dev.FwVersionSent = QueryPayloadText(answer, received);
  dev.FwVersion.Parse(dev.FwVersionSent.c_str());
  return true;
}

bool ReadAppVersion(IdentifyContext& scan, DevConnection& channel, DevEntry& dev) {
  for (int attempt = 0; attempt < kAppVersionAttempts; ++attempt) {
    // Each attempt may wait 2 s for a silent device: a closing window does not wait for all.
    if (scan.StopRequested()) return false;
    DiscardStaleInput(channel);
    // A lost write shows as a missing answer; the read follows in any case.
    DevWrite(channel, reinterpret_cast<const uint8_t*>(kAppReadVersionCommand),
             kAppReadVersionBytes);
    uint8_t answer[kAppVersionMaxBytes + 1] = {};
    const size_t received =
        ReadTextAnswer(channel, answer, kAppVersionMaxBytes, kAppVersionTimeoutMs);
    if (received < kAppVersionMinBytes) continue;
    answer[received] = 0;
    dev.FwVersionSent = reinterpret_cast<const char*>(answer);
    dev.FwVersion.Parse(dev.FwVersionSent.c_str());
    if (dev.FwVersion.Number != 0) return true;
  }
  return false;
}

void ReadBootInfo(IdentifyContext& scan, DevConnection& channel, DevEntry& dev) {
  // One buffer serves both queries, as a short second answer may leave bytes of the first
  // behind; only the bytes received count.
  uint8_t answer[kQueryAnswerMaxBytes] = {};
  size_t payloadOffset = 0;
  if (SendQuery(channel, READ_BOOT_VERSION)) {
    const size_t received = ReadInto(channel, answer, sizeof answer, kBootVersionTimeoutMs);
    if (CheckQueryAnswer(answer, received, payloadOffset)) {
      dev.BootVersionSent = QueryPayloadText(answer, received);
      dev.BootVersion.Parse(dev.BootVersionSent.c_str());
    }
  }

  if (!SendQuery(channel, READ_CPU_ID)) return;
  const size_t received = ReadInto(channel, answer, sizeof answer, kCpuIdTimeoutMs);
  if (received < kPacketHeaderBytes) {
    scan.Log(lkError, nullptr, "нет ответа на запрос идентификатора");
    return;
  }
  if (!CheckQueryAnswer(answer, received, payloadOffset)) return;
  uint32_t id = 0;
  for (size_t i = 0; i < 4 && payloadOffset + i < received; ++i) {
    id |= static_cast<uint32_t>(answer[payloadOffset + i]) << (8 * i);
  }
  dev.ProcessorId = id;
}

bool StartBootloader(IdentifyContext& scan, DevConnection& channel, DevEntry& dev) {
  if (dev.BootMode) return true;
  scan.Log(lkNormal, &dev, "Отправляем команду запуска загрузчика");
  DiscardStaleInput(channel);
  if (!DevWrite(channel, reinterpret_cast<const uint8_t*>(kAppStartBootloaderCommand),
                kAppStartBootloaderBytes)) {
    scan.Log(lkError, &dev, "Ошибка драйвера.");
    dev.NeedReconnect = false;
    return false;
  }
  uint8_t answer[kRestartAnswerMaxBytes + 1] = {};
  const size_t received =
      ReadTextAnswer(channel, answer, kRestartAnswerMaxBytes, kRestartTimeoutMs);
  if (received == 0) {
    scan.Log(lkError, &dev, "Прибор не ответил на команду запуска загрузчика.");
    dev.NeedReconnect = false;
    return false;
  }
  answer[received] = 0;
  const char* text = reinterpret_cast<const char*>(answer);
  if (StartsWith(text, kRestartAccepted)) {
    scan.Log(lkNormal, &dev, "Команда запуска загрузчика обработана. Переподключите устройство.");
    dev.NeedReconnect = true;
    return true;
  }
  if (StartsWith(text, kRestartRefused)) {
    scan.Log(lkError, &dev, "Ошибка запуска загрузчика");
  } else {
    // The answer's own Windows-1251 bytes, without control bytes: the front end shows them in
    // its code page.
    scan.EmitLine(LineEvent{lkError, dev.SerialText,
                            "Неизвестный ответ прибора: ", ReplaceControlBytes(text)});
  }
  dev.NeedReconnect = false;
  return false;
}
