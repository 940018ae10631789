// The engine's cases of a flash run and of identification, each written once: a tracker as a
// case describes it, and what the engine must send, learn, emit and end with. One runner
// (EngineCaseRunner.h) plays each table over the scripted channel, without a thread
// (tests/protocol), and over the emulated bench (tests/workers); a case that only one of them
// can play says so. Standard C++ only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "firmware/FirmwareImageWriter.h"
#include "protocol/DeviceScan.h"
#include "protocol/Identify.h"
#include "protocol/Packet.h"
#include "protocol/WriteResult.h"
#include "tests/support/FlashFacts.h"
#include "tests/support/RecordingHost.h"

namespace enginecases {

// A request as the tracker took it.
struct Request {
  bool IsText = false;
  std::string Text;  // a text command
  uint16_t Code = 0;
  uint16_t Sector = 0;
  uint32_t Address = 0;
};
// What the tracker answers in place of its own answer: nullopt for its own, an empty answer
// for none.
using AnswerInstead = std::function<std::optional<std::vector<uint8_t>>(const Request&)>;

// A tracker as the bench's defaults make it: an FTDI one in its bootloader.
struct Tracker {
  bool Ftdi = true;
  bool BootMode = true;
  std::optional<std::string> Firmware = std::string("ZTQM-9.12");
  std::optional<std::string> Bootloader = std::string("ZTQM-1.05");
  std::optional<uint32_t> CpuId = flashfacts::kCpu512K;
  std::optional<std::string> RestartAnswer = std::string("STARTED");  // the application's
  bool OpenFails = false;
  std::map<uint16_t, uint16_t> EraseStatus;  // by sector; the others acknowledged with 128
  std::map<uint16_t, uint16_t> WriteStatus;
  AnswerInstead Answer;
  uint8_t FlashFill = 0xFF;
  // The bench alone cuts an answer in two: the first bytes, the rest this much later.
  std::optional<uint32_t> AnswerSplitAt;
  uint32_t AnswerSplitMs = 20;
  // The scripted channel alone loses a request on its way (those counted from 0 whose first
  // piece is not written) and fails as the program would (throws while a packet of this code
  // is written).
  std::set<size_t> LostRequests;
  std::optional<uint16_t> ThrowOnCode;

  bool BenchPlays() const { return LostRequests.empty() && !ThrowOnCode; }
  bool ScriptPlays() const { return !AnswerSplitAt; }
};

// An answer to one packet command, the tracker's own to everything else.
inline AnswerInstead AnswerPacket(uint16_t code, std::vector<uint8_t> bytes) {
  return [code, bytes](const Request& r) -> std::optional<std::vector<uint8_t>> {
    if (!r.IsText && r.Code == code) return bytes;
    return std::nullopt;
  };
}
// No answer to the packets of one command and sector.
inline AnswerInstead Silent(uint16_t code, uint16_t sector) {
  return [code, sector](const Request& r) -> std::optional<std::vector<uint8_t>> {
    if (!r.IsText && r.Code == code && r.Sector == sector) return std::vector<uint8_t>{};
    return std::nullopt;
  };
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}
inline std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return data;
}
inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// Every image file of the flash-run cases carries this version; a run that loaded it reports
// it (VersionKey below).
inline constexpr char kImageVersion[] = "ZTQM-9.20";
inline constexpr char kImageVersionKey[] = "ZTQM 920";
inline std::vector<uint8_t> Image(const std::vector<uint8_t>& body) {
  return BuildFirmwareImage(kImageVersion, std::nullopt, body);
}

// ---- flash runs

struct FlashRunCase {
  const char* Name;
  Tracker Device = {};
  std::vector<uint8_t> ImageFile = {};  // the file the run loads
  uint32_t ProcessorId = flashfacts::kCpu256x512;
  const char* DeviceFirmware = "ZTQM-9.12";
  bool StartApp = false;
  bool StopFirst = false;  // a stop asked before the run begins
  // Expected.
  int32_t Result = wrOk;
  int32_t LastResponse = STATUS_OK;
  std::vector<std::string> Sent = {};
  std::vector<std::string> Lines = {};  // the run's last lines; every line when WholeLog
  bool WholeLog = false;
  bool Opens = true;                   // the run gets as far as opening the device
  std::optional<int> TotalParts = {};  // checked when given
  std::vector<int> Progress = {};      // checked when given
  // When given: what of ImageFile's body the tracker's flash holds afterwards, over its fill
  // (FlashAfter below); checked on the bench and on the scripted channel alike.
  std::vector<uint8_t> FlashHoldsBody = {};
};

// The device's serial number in every flash-run case.
inline constexpr int32_t kRunSerial = 30;

inline std::vector<FlashRunCase> FlashRunCases() {
  auto L = [](const std::string& text) { return Line(lkNormal, kRunSerial, text); };
  auto E = [](const std::string& text) { return Line(lkError, kRunSerial, text); };
  // Three sectors of the 256 x 512-byte map, the middle one blank.
  const std::vector<uint8_t> blankMiddleBody =
      Concat({Pattern(512, 1), std::vector<uint8_t>(512, 0xFF), Pattern(512, 2)});
  const std::vector<uint8_t> blankMiddle = Image(blankMiddleBody);
  const std::vector<std::string> blankMiddleSent = {"ERASE_SECTOR_2 0", "WRITE_PART_2 0 4400",
                                                    "ERASE_SECTOR_2 2", "WRITE_PART_2 2 4800",
                                                    "FINISH_OK"};
  // Three sectors that all hold data; the cases fail at the second.
  const std::vector<uint8_t> firstOfThree = Pattern(512, 5);
  const std::vector<uint8_t> threeSectors = Image(Concat({firstOfThree, Pattern(1024, 6)}));
  auto afterSector0 = [](std::vector<std::string> tail) {
    std::vector<std::string> all = {"ERASE_SECTOR_2 0", "WRITE_PART_2 0 4400", "ERASE_SECTOR_2 1"};
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  std::vector<uint8_t> badSum = Image(Pattern(512, 8));
  badSum[8] ^= 1;  // in the version text, which the checksum covers
  std::vector<std::string> protectedLines = {
      L("Прошивается сектора с 4 по 4"), L("(T) Перепрошивка сектора 4:"),
      L("(T) Стираем сектор 4..."),      E("(T) Сектор защищен от стирания"),
      L("(T) Стирание сектора 4: OK"),   L("(T) Запись сектора 4:"),
  };
  std::vector<std::string> protectedSent = {"ERASE_SECTOR_2 4"};
  for (int p = 0; p < 8; ++p) {
    protectedLines.push_back(L("(T)\tЧасть " + std::to_string(p) + " из 8"));
    protectedLines.push_back(E("(T) Сектор защищен от записи"));
    static const char* const kAddresses[] = {"4000", "4200", "4400", "4600",
                                             "4800", "4A00", "4C00", "4E00"};
    protectedSent.push_back(std::string("WRITE_PART_2 4 ") + kAddresses[p]);
  }
  protectedLines.push_back(L("(T) Сектор 4 записан"));
  protectedSent.push_back("FINISH_OK");

  std::vector<FlashRunCase> cases;
  {
    // Every line of the run; the skipped sector keeps what the device held there.
    FlashRunCase c{"every step answered: the blank sector is skipped, every step logged"};
    c.Device.FlashFill = 0x00;
    c.ImageFile = blankMiddle;
    c.Sent = blankMiddleSent;
    c.Lines = {L("Прошивается сектора с 0 по 2"),
               L("(T) Перепрошивка сектора 0:"),
               L("(T) Стираем сектор 0..."),
               L("(T) Стирание сектора 0: OK"),
               L("(T) Запись сектора 0:"),
               L("(T)\tЧасть 0 из 1"),
               L("(T) Сектор 0 записан"),
               L("(T) Перепрошивка сектора 1:"),
               L("(T) Сектор 1 пустой. Пропускаем."),
               L("(T) Перепрошивка сектора 2:"),
               L("(T) Стираем сектор 2..."),
               L("(T) Стирание сектора 2: OK"),
               L("(T) Запись сектора 2:"),
               L("(T)\tЧасть 0 из 1"),
               L("(T) Сектор 2 записан")};
    c.WholeLog = true;
    c.TotalParts = 3;
    c.Progress = {33, 66, 100};
    c.FlashHoldsBody = blankMiddleBody;
    cases.push_back(c);
  }
  {
    FlashRunCase c{"an acknowledgement echoing another sector fails the erase at once"};
    c.Device.Answer = AnswerPacket(ERASE_SECTOR_2, BuildPacket(STATUS_OK, 5, 0));
    c.ImageFile = blankMiddle;
    c.Result = wrEraseFailed;
    c.LastResponse = 0;
    c.Sent = {"ERASE_SECTOR_2 0", "FINISH_FAIL"};
    c.Lines = {L("(T) Стираем сектор 0..."), E("(T) Стирание сектора 0: Ошибка!")};
    c.TotalParts = 3;
    cases.push_back(c);
  }
  {
    FlashRunCase c{"a write lost on its way is sent again"};
    c.Device.LostRequests = {1};
    c.ImageFile = blankMiddle;
    c.Sent = blankMiddleSent;
    c.Lines = {L("(T) Сектор 2 записан")};
    c.TotalParts = 3;
    c.Progress = {33, 66, 100};
    c.FlashHoldsBody = blankMiddleBody;
    cases.push_back(c);
  }
  // A failed erase or write ends the run at that sector with FINISH_FAIL; nothing after it is
  // touched, and START_APP is not sent even with the option set.
  {
    // The locked sector and those after it keep what they held; the first one holds its data.
    FlashRunCase c{"erase locked"};
    c.Device.EraseStatus[1] = STATUS_LOCKED;
    c.Device.FlashFill = 0x00;
    c.FlashHoldsBody = firstOfThree;
    c.ImageFile = threeSectors;
    c.StartApp = true;
    c.Result = wrEraseFailed;
    c.LastResponse = STATUS_LOCKED;
    c.Sent = afterSector0({"FINISH_FAIL"});
    c.Lines = {L("(T) Перепрошивка сектора 1:"), L("(T) Стираем сектор 1..."),
               E("(T) Стирание сектора 1: Ошибка!")};
    cases.push_back(c);
  }
  {
    FlashRunCase c{"write refused"};
    c.Device.WriteStatus[1] = 129;
    c.ImageFile = threeSectors;
    c.StartApp = true;
    c.Result = wrWriteFailed;
    c.LastResponse = 129;
    c.Sent = afterSector0({"WRITE_PART_2 1 4600", "FINISH_FAIL"});
    c.Lines = {L("(T) Запись сектора 1:"), L("(T)\tЧасть 0 из 1"),
               E("(T) Ошибка при записи сектора 1 (14, 14, 129, 1, 17920)")};
    cases.push_back(c);
  }
  {
    // Three attempts without an answer; the last status accepted was the erase's.
    FlashRunCase c{"write unanswered three times"};
    c.Device.Answer = Silent(WRITE_PART_2, 1);
    c.ImageFile = threeSectors;
    c.StartApp = true;
    c.Result = wrWriteFailed;
    c.Sent = afterSector0(
        {"WRITE_PART_2 1 4600", "WRITE_PART_2 1 4600", "WRITE_PART_2 1 4600", "FINISH_FAIL"});
    c.Lines = {L("(T) Запись сектора 1:"), L("(T)\tЧасть 0 из 1"),
               E("(T) Ошибка при записи сектора 1 (0, 0, 0, 0, 0)")};
    cases.push_back(c);
  }
  {
    // The last part was written, but the device never learnt that the image is complete.
    FlashRunCase c{"FINISH_OK cannot be written"};
    c.Device.LostRequests = {4};
    c.ImageFile = blankMiddle;
    c.Result = wrWriteFailed;
    c.Sent = {"ERASE_SECTOR_2 0", "WRITE_PART_2 0 4400", "ERASE_SECTOR_2 2", "WRITE_PART_2 2 4800"};
    c.Lines = {L("(T) Сектор 2 записан")};
    c.TotalParts = 3;
    cases.push_back(c);
  }
  {
    // A fault of the program, not of the device, ends this run and not the process.
    FlashRunCase c{"the channel throws while a part is written"};
    c.Device.ThrowOnCode = WRITE_PART_2;
    c.ImageFile = blankMiddle;
    c.Result = wrWriteFailed;
    c.Sent = {"ERASE_SECTOR_2 0", "WRITE_PART_2 0 4400"};
    c.Lines = {L("(T) Запись сектора 0:"), L("(T)\tЧасть 0 из 1"),
               E("Исключение \"no memory\" при прошивке")};
    c.TotalParts = 3;
    cases.push_back(c);
  }
  {
    FlashRunCase c{"a stop asked before the first sector"};
    c.ImageFile = blankMiddle;
    c.StopFirst = true;
    c.Result = wrStopped;
    c.LastResponse = 0;
    c.Sent = {"FINISH_FAIL"};
    c.Lines = {L("Прошивается сектора с 0 по 2")};
    c.TotalParts = 3;
    cases.push_back(c);
  }
  {
    // Status 131 counts as done: one error line per refused step, and the run still succeeds.
    FlashRunCase c{"protected erase and writes are logged and count as done"};
    c.Device.EraseStatus[4] = STATUS_PROTECTED;
    c.Device.WriteStatus[4] = STATUS_PROTECTED;
    c.ProcessorId = flashfacts::kCpu64x4K;
    c.ImageFile = Image(Pattern(4096, 4));
    c.LastResponse = STATUS_PROTECTED;
    c.Sent = protectedSent;
    c.Lines = protectedLines;
    c.WholeLog = true;
    cases.push_back(c);
  }
  {
    FlashRunCase c{"START_APP follows FINISH_OK with the option set"};
    c.ImageFile = blankMiddle;
    c.StartApp = true;
    c.Sent = blankMiddleSent;
    c.Sent.push_back("START_APP");
    c.Lines = {L("(T) Сектор 2 записан"), L("Отправлена команда запуска приложения")};
    c.FlashHoldsBody = blankMiddleBody;
    cases.push_back(c);
  }
  // Runs that end before anything is written: none of them counts as success, and the device
  // hears nothing.
  {
    FlashRunCase c{"the device cannot be opened"};
    c.Device.OpenFails = true;
    c.ImageFile = blankMiddle;
    c.Result = wrOpenFailed;
    c.LastResponse = 0;
    c.Lines = {L("Прошивается сектора с 0 по 2"), E("Не удалось открыть устройство")};
    c.WholeLog = true;
    c.TotalParts = 3;
    cases.push_back(c);
  }
  {
    FlashRunCase c{"incompatible"};
    c.ImageFile = Image(Pattern(512, 8));
    c.DeviceFirmware = "RADX-3.00";
    c.Device.Firmware = "RADX-3.00";
    c.Result = wrIncompatible;
    c.LastResponse = 0;
    c.WholeLog = true;
    c.Opens = false;
    cases.push_back(c);
  }
  {
    FlashRunCase c{"load fails, and would be incompatible too"};
    c.ImageFile = badSum;
    c.DeviceFirmware = "RADX-3.00";
    c.Device.Firmware = "RADX-3.00";
    c.Result = wrImageLoadFailed;
    c.LastResponse = 0;
    c.Lines = {Line(lkError, 0, "Ошибка контрольной суммы файла прошивки")};
    c.WholeLog = true;
    c.Opens = false;
    cases.push_back(c);
  }
  {
    FlashRunCase c{"body over 2 MiB"};
    c.ImageFile = Image(Pattern(0x200001, 9));
    c.Result = wrImageLoadFailed;
    c.LastResponse = 0;
    c.Lines = {E("Ошибка загрузки прошивки")};
    c.WholeLog = true;
    c.Opens = false;
    cases.push_back(c);
  }
  {
    FlashRunCase c{"blank image"};
    c.ImageFile = Image(std::vector<uint8_t>(2048, 0xFF));
    c.Result = wrImageBlank;
    c.LastResponse = 0;
    c.WholeLog = true;
    c.Opens = false;
    cases.push_back(c);
  }
  return cases;
}

// What the flash of the case's tracker holds after a run that wrote `body` from the first
// application sector on: its fill, with each sector that `body` holds data in erased and written.
inline std::vector<uint8_t> FlashAfter(const FlashRunCase& c, const std::vector<uint8_t>& body) {
  const flashfacts::Layout* layout = flashfacts::LayoutOf(c.ProcessorId);
  if (layout == nullptr) return {};
  std::vector<uint8_t> flash(layout->End(), c.Device.FlashFill);
  for (uint32_t at = layout->BodyAt; at < layout->BodyAt + body.size();) {
    const uint32_t end = layout->SectorEndOf(at);
    const auto from = body.begin() + (at - layout->BodyAt);
    const auto to = body.begin() + std::min<size_t>(end - layout->BodyAt, body.size());
    if (std::any_of(from, to, [](uint8_t b) { return b != 0xFF; })) {
      std::fill(flash.begin() + at, flash.begin() + end, uint8_t{0xFF});
      std::copy(from, to, flash.begin() + at);
    }
    at = end;
  }
  return flash;
}

// ---- identification

struct IdentifyCase {
  const char* Name;
  Tracker Device = {};
  // Expected.
  int32_t ErrorCode = 0;
  bool BootMode = false;
  std::string Fw = " 0";  // family, number and suffix of the version learnt
  std::string Boot = " 0";
  uint32_t ProcessorId = 0;
  bool NeedReconnect = false;
  std::vector<std::string> Lines = {};
  std::vector<std::string> Sent = {};
};

inline constexpr int32_t kIdentifySerial = 4711;

inline std::string VersionKey(const FirmwareVersion& v) {
  return v.Family + " " + std::to_string(v.Number) + (v.Suffix.empty() ? "" : " " + v.Suffix);
}

inline std::vector<IdentifyCase> IdentifyCases() {
  const std::string kRead = "READ_FW_VERSION";
  const std::string kBoot = "READ_BOOT_VERSION";
  const std::string kCpu = "READ_CPU_ID";
  const std::string kAppRead = kAppReadVersionCommand;
  const std::string kRestart = kAppStartBootloaderCommand;
  const std::string sent = Line(lkNormal, kIdentifySerial, "Отправляем команду запуска загрузчика");
  const std::string reconnect =
      Line(lkNormal, kIdentifySerial,
           "Команда запуска загрузчика обработана. Переподключите устройство.");
  Tracker app;
  app.BootMode = false;
  auto appWith = [&](const std::function<void(Tracker&)>& change) {
    Tracker t = app;
    change(t);
    return t;
  };
  Tracker qm;
  qm.Ftdi = false;
  return {
      {.Name = "bootloader",
       .BootMode = true,
       .Fw = "ZTQM 912",
       .Boot = "ZTQM 105",
       .ProcessorId = 0x26013F37,
       .Sent = {kRead, kBoot, kCpu}},
      {.Name = "bootloader with identifier 0",
       .Device =
           [] {
             Tracker t;
             t.CpuId = 0;
             return t;
           }(),
       .BootMode = true,
       .Fw = "ZTQM 912",
       .Boot = "ZTQM 105",
       .Sent = {kRead, kBoot, kCpu}},
      {.Name = "bootloader without identifier or bootloader version",
       .Device =
           [] {
             Tracker t;
             t.CpuId = std::nullopt;
             t.Bootloader = std::nullopt;
             return t;
           }(),
       .BootMode = true,
       .Fw = "ZTQM 912",
       .Lines = {Line(lkError, 0, "нет ответа на запрос идентификатора")},
       .Sent = {kRead, kBoot, kCpu}},
      {.Name = "identifier answer shorter than a header",
       .Device =
           [] {
             Tracker t;
             t.Answer = AnswerPacket(READ_CPU_ID, std::vector<uint8_t>(13, 0x80));
             return t;
           }(),
       .BootMode = true,
       .Fw = "ZTQM 912",
       .Boot = "ZTQM 105",
       .Lines = {Line(lkError, 0, "нет ответа на запрос идентификатора")},
       .Sent = {kRead, kBoot, kCpu}},
      // The maker's library does not clear the buffer; only the two bytes received count.
      {.Name = "identifier payload shorter than four bytes",
       .Device =
           [&] {
             Tracker t = qm;
             t.Answer = AnswerPacket(
                 READ_CPU_ID, BuildPacket(STATUS_OK, kNoSector, 0, Bytes("\x37\x3F").data(), 2));
             return t;
           }(),
       .BootMode = true,
       .Fw = "ZTQM 912",
       .Boot = "ZTQM 105",
       .ProcessorId = 0x3F37,
       .Sent = {kRead, kBoot, kCpu}},
      {.Name = "probe refused with status 129",
       .Device =
           [&] {
             Tracker t = app;
             t.Ftdi = false;
             const std::vector<uint8_t> version = Bytes("ZTQM-9.12");
             t.Answer = AnswerPacket(
                 READ_FW_VERSION, BuildPacket(129, kNoSector, 0, version.data(), version.size()));
             return t;
           }(),
       .Fw = "ZTQM 912",
       .NeedReconnect = true,
       .Lines = {sent, reconnect},
       .Sent = {kRead, kAppRead, kRestart}},
      {.Name = "application restarts",
       .Device = app,
       .Fw = "ZTQM 912",
       .NeedReconnect = true,
       .Lines = {sent, reconnect},
       .Sent = {kRead, kAppRead, kRestart}},
      {.Name = "application restarts with more text after STARTED",
       .Device = appWith([](Tracker& t) { t.RestartAnswer = "STARTED, bye\r\n"; }),
       .Fw = "ZTQM 912",
       .NeedReconnect = true,
       .Lines = {sent, reconnect},
       .Sent = {kRead, kAppRead, kRestart}},
      {.Name = "application answering Unknown",
       .Device = appWith([](Tracker& t) { t.Firmware = std::string("Unknown\0", 8); }),
       .Fw = "unk 1",
       .NeedReconnect = true,
       .Lines = {sent, reconnect},
       .Sent = {kRead, kAppRead, kRestart}},
      {.Name = "restart refused",
       .Device = appWith([](Tracker& t) { t.RestartAnswer = "START ERROR"; }),
       .Fw = "ZTQM 912",
       .Lines = {sent, Line(lkError, kIdentifySerial, "Ошибка запуска загрузчика")},
       .Sent = {kRead, kAppRead, kRestart}},
      {.Name = "unknown restart answer",
       .Device = appWith([](Tracker& t) { t.RestartAnswer = "START_ERROR"; }),
       .Fw = "ZTQM 912",
       .Lines = {sent, Line(lkError, kIdentifySerial, "Неизвестный ответ прибора: <START_ERROR>")},
       .Sent = {kRead, kAppRead, kRestart}},
      // Device text is Windows-1251 ("Ошибка" here, an escape sequence and a tab after it); the
      // engine hands it on in its own bytes, control bytes made '?'.
      {.Name = "unknown restart answer in Windows-1251 with control bytes",
       .Device =
           appWith([](Tracker& t) { t.RestartAnswer = "\xCE\xF8\xE8\xE1\xEA\xE0\x1B[2J\t!"; }),
       .Fw = "ZTQM 912",
       .Lines = {sent, Line(lkError, kIdentifySerial,
                            "Неизвестный ответ прибора: <\xCE\xF8\xE8\xE1\xEA\xE0?[2J?!>")},
       .Sent = {kRead, kAppRead, kRestart}},
      {.Name = "restart unanswered",
       .Device = appWith([](Tracker& t) { t.RestartAnswer = std::nullopt; }),
       .Fw = "ZTQM 912",
       .Lines = {sent, Line(lkError, kIdentifySerial,
                            "Прибор не ответил на команду запуска загрузчика.")},
       .Sent = {kRead, kAppRead, kRestart}},
      // An answer that reaches the host in two pieces is one answer: its rest is never taken
      // for the answer to the next command, and the tracker is asked each thing once.
      {.Name = "application answers cut after 8 bytes",
       .Device = appWith([](Tracker& t) { t.AnswerSplitAt = 8; }),
       .Fw = "ZTQM 912",
       .NeedReconnect = true,
       .Lines = {sent, reconnect},
       .Sent = {kRead, kAppRead, kRestart}},
      {.Name = "application answers cut after 4 bytes, the rest 40 ms later",
       .Device = appWith([](Tracker& t) {
         t.AnswerSplitAt = 4;
         t.AnswerSplitMs = 40;
       }),
       .Fw = "ZTQM 912",
       .NeedReconnect = true,
       .Lines = {sent, reconnect},
       .Sent = {kRead, kAppRead, kRestart}},
      {.Name = "application version of 7 bytes, four times",
       .Device = appWith([](Tracker& t) {
         t.Ftdi = false;
         t.Firmware = "ZT-9.12";
       }),
       .ErrorCode = kScanNoAnswer,
       .Sent = {kRead, kAppRead, kAppRead, kAppRead, kAppRead}},
      {.Name = "no answer at all",
       .Device = appWith([](Tracker& t) {
         t.Ftdi = false;
         t.Firmware = std::nullopt;
       }),
       .ErrorCode = kScanNoAnswer,
       .Sent = {kRead, kAppRead, kAppRead, kAppRead, kAppRead}},
      {.Name = "open fails",
       .Device =
           [] {
             Tracker t;
             t.OpenFails = true;
             return t;
           }(),
       .ErrorCode = kScanOpenFailed},
  };
}

}  // namespace enginecases
