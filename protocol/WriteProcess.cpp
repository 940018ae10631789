// The flashing run: load the image, lay it out over the device's sectors, check that it suits
// the device, then erase and write every sector that holds data and close with FINISH_OK or
// FINISH_FAIL.
#include "WriteProcess.h"

#include <cstdarg>
#include <exception>

#include "Compatibility.h"
#include "Exchange.h"
#include "Packet.h"
#include "usb/DevChannel.h"
#include "usb/Tick.h"
#include "usb/WorkerHost.h"

// host_ is a reference, so the host must outlive the thread: every firmware load, log line and
// progress value goes through it.
TWriteThread::TWriteThread(IWorkerHost& host, QObject* parent) : QThread(parent), host_(host) {}

TWriteThread::~TWriteThread() = default;

// Runs on the new thread once start() is called. Device must be set before then, because Execute
// and Flash dereference it.
void TWriteThread::run() {
  Execute();
}

// Sets both the atomic flag and Qt's interruption request. StopRequested honours either, and Flash
// checks it only before each sector.
void TWriteThread::RequestStop() {
  stop_ = true;
  requestInterruption();
}

bool TWriteThread::StopRequested() const {
  return stop_ || isInterruptionRequested();
}

void TWriteThread::Execute() {
  // Every per-run field is reset first, so nothing from an earlier run on this object carries into
  // this one.
  ClearBlocks(Blocks);
  ResultCode = wrOk;
  LastResponse = 0;
  StartTick = GetTickCount32();
  FirstSector = LastSector = -1;
  SectorMap = nullptr;
  Image.clear();

  bool loaded = false;
  try {
    // Not handed over (the host is shutting down) counts as a failed load.
    HostCall(host_, [this, &loaded] { loaded = host_.LoadFirmware(Blocks, ImageVersion); });
  } catch (const std::exception&) {
    // An image body over the block limit: a failed load, never an exception out of the run.
    LogFromThread(lkError, "Ошибка загрузки прошивки");
    loaded = false;
  }

  // After a successful load, the compatibility check overrides PrepareImage's code. An
  // incompatible image therefore reports wrIncompatible even when the layout also failed.
  if (!loaded) {
    ResultCode = wrImageLoadFailed;
  } else {
    TPreparedImage prepared;
    ResultCode = PrepareImage(
        Device->ProcessorId, Device->BootVersion, Blocks, prepared,
        [this](const std::string& line) { LogFromThread(lkNormal, "%s", line.c_str()); });
    // These fields are copied even when PrepareImage fails, so FirstSector and LastSector may stay
    // at -1. Flash is not reached in that case.
    SectorMap = prepared.SectorMap;
    FirstSector = prepared.FirstSector;
    LastSector = prepared.LastSector;
    Image = std::move(prepared.Image);
    TotalParts = prepared.TotalParts;
    if (!IsCompatible(ImageVersion, Device->FwVersion, Device->BootVersion)) {
      ResultCode = wrIncompatible;
    }
  }

  if (ResultCode == wrOk) Flash();

  ClearBlocks(Blocks);
  // Swapping with an empty vector frees the image's capacity, which clear() would keep.
  std::vector<uint8_t>().swap(Image);
  // The unsigned tick difference stays correct across one wrap of the 32-bit counter.
  Elapsed = static_cast<int32_t>(GetTickCount32() - StartTick);
}

void TWriteThread::Flash() {
  LogFromThread(lkNormal, "Прошивается сектора с %d по %d", FirstSector, LastSector);
  DoneParts = 0;
  // Set to -1 so that the run's first progress value is always handed over, even with
  // ProgressChangesOnly.
  handedPercent_ = -1;

  if (!DevOpen(*Device)) {
    // Nothing was sent: a run that never reached the device is no success.
    if (!Device->OpenFailure.empty()) {
      LogFromThread(lkError, kOpenFailureFormat, Device->OpenFailure.c_str());
    }
    LogFromThread(lkError, "Не удалось открыть устройство");
    ResultCode = wrOpenFailed;
    return;
  }

  // Image spans the whole map, so each sector's Start is also its offset into Image.
  for (int32_t i = FirstSector; i <= LastSector; ++i) {
    // Honoured between sectors only: a sector under way is finished first.
    if (StopRequested()) {
      ResultCode = wrStopped;
      break;
    }
    LogFromThread(lkNormal, "(% 6d) Перепрошивка сектора %d:", Ms(), i);
    const TSector& sector = SectorMap->Sectors[i];
    // A blank sector is neither erased nor written. Its Size / kPartBytes parts still count as
    // done, the same count WriteSector would add, so progress still reaches 100.
    if (!SectorHasData(Image.data() + sector.Start, sector.Size)) {
      LogFromThread(lkNormal, "(% 6d) Сектор %d пустой. Пропускаем.", Ms(), i);
      DoneParts += sector.Size / kPartBytes;
      HandOverProgress();
      continue;
    }
    // Each sector is erased, then written. A failure in either ends the loop with its own code,
    // and no later sector is touched.
    if (!EraseSector(i)) {
      ResultCode = wrEraseFailed;
      break;
    }
    if (!WriteSector(i)) {
      ResultCode = wrWriteFailed;
      break;
    }
  }

  // A stopped run is not a good flash either: it closes with FINISH_FAIL.
  if (ResultCode != wrOk) {
    // The outcome of FINISH_FAIL does not change ResultCode.
    SendClosingCommand(FINISH_FAIL);
  } else if (!SendClosingCommand(FINISH_OK)) {
    // A device lost after its last part never learnt that the image is complete.
    ResultCode = wrWriteFailed;
  } else if (host_.StartAppOption()) {
    // Sent only after FINISH_OK went out and the host asks for it; its outcome is ignored.
    LogFromThread(lkNormal, "Отправлена команда запуска приложения");
    SendClosingCommand(START_APP);
  }
  DevClose(*Device);
}

// The command set is chosen per call from the same three values that WriteSector passes, so erase
// and write always agree.
bool TWriteThread::EraseSector(int32_t i) {
  LogFromThread(lkNormal, "(% 6d) Стираем сектор %d...", Ms(), i);
  const uint16_t code = UseSecondCommandSet(Device->ProcessorId, Device->BootVersion, ImageVersion)
                            ? ERASE_SECTOR_2
                            : ERASE_SECTOR;
  const std::vector<uint8_t> request =
      BuildPacket(code, static_cast<uint16_t>(i), SectorMap->Sectors[i].Start);
  uint8_t answer[kPacketHeaderBytes] = {};
  uint16_t status = 0;
  const bool done = ExchangeWithAttempts(*Device, request, false, answer, LastResponse, status);
  // A protected status is only logged. Only the exchange's outcome decides whether the erase
  // failed.
  if (done && status == STATUS_PROTECTED) {
    LogFromThread(lkError, "(% 6d) Сектор защищен от стирания", Ms());
  }
  if (done) {
    LogFromThread(lkNormal, "(% 6d) Стирание сектора %d: %s", Ms(), i, "OK");
  } else {
    LogFromThread(lkError, "(% 6d) Стирание сектора %d: %s", Ms(), i, "Ошибка!");
  }
  return done;
}

// Each part goes to Start + p * kPartBytes and is taken from the same offset in Image. For
// example, part 2 of a sector at 0x8000 goes to 0x8000 + 2 * kPartBytes.
bool TWriteThread::WriteSector(int32_t i) {
  LogFromThread(lkNormal, "(% 6d) Запись сектора %d:", Ms(), i);
  uint8_t answer[kPacketHeaderBytes] = {};
  const TSector& sector = SectorMap->Sectors[i];
  const int32_t parts = sector.Size / kPartBytes;
  const uint16_t code = UseSecondCommandSet(Device->ProcessorId, Device->BootVersion, ImageVersion)
                            ? WRITE_PART_2
                            : WRITE_PART;
  bool written = true;
  for (int32_t p = 0; p < parts; ++p) {
    LogFromThread(lkNormal, "(% 6d)\tЧасть %d из %d", Ms(), p, parts);
    const uint32_t address = sector.Start + static_cast<uint32_t>(p) * kPartBytes;
    const std::vector<uint8_t> request =
        BuildPacket(code, static_cast<uint16_t>(i), address, Image.data() + address, kPartBytes);
    uint16_t status = 0;
    // The first failed exchange ends the sector. answer keeps what the last exchange left in it,
    // and that is decoded below for the error line.
    if (!ExchangeWithAttempts(*Device, request, true, answer, LastResponse, status)) {
      written = false;
      break;
    }
    // A protected part is logged but still counted as done.
    if (status == STATUS_PROTECTED) LogFromThread(lkError, "(% 6d) Сектор защищен от записи", Ms());
    ++DoneParts;
    HandOverProgress();
  }
  if (written) {
    LogFromThread(lkNormal, "(% 6d) Сектор %d записан", Ms(), i);
    return true;
  }
  const Packet last = Packet::Decode(answer, sizeof answer);
  LogFromThread(lkError, "(% 6d) Ошибка при записи сектора %d (%d, %d, %d, %d, %d)", Ms(), i,
                last.Length, last.HeaderLength, last.Code, last.Sector,
                static_cast<int32_t>(last.Address));
  return false;
}

// Only the write decides the result. The answer is read into a scratch buffer and discarded,
// waiting at most kClosingAnswerTimeoutMs, so a silent device still counts as closed.
bool TWriteThread::SendClosingCommand(uint16_t code) {
  const std::vector<uint8_t> request = BuildPacket(code, kNoSector, 0);
  if (!DevWrite(*Device, request.data(), static_cast<uint32_t>(request.size()))) return false;
  std::vector<uint8_t> answer(kClosingAnswerMaxBytes);
  DevRead(*Device, answer.data(), kClosingAnswerMaxBytes, kClosingAnswerTimeoutMs);
  return true;
}

// The percentage is truncated: 7 of 64 parts gives 10.9, handed over as 10. A TotalParts of 0
// gives 0. With ProgressChangesOnly, an unchanged value is skipped.
void TWriteThread::HandOverProgress() {
  const int percent =
      TotalParts > 0 ? static_cast<int>(static_cast<double>(DoneParts) / TotalParts * 100) : 0;
  if (percent == handedPercent_ && host_.ProgressChangesOnly()) return;
  handedPercent_ = percent;
  HostCall(host_, [this, percent] { host_.SetDevProgress(*Device, percent); });
}

int32_t TWriteThread::Ms() const {
  return static_cast<int32_t>(GetTickCount32() - StartTick);
}

// Does nothing unless the host keeps flash lines. LogText and LogKind are members that the host
// call reads, so they rely on the thread waiting in HostCall before the next line overwrites them.
void TWriteThread::LogFromThread(TLogKind kind, const char* format, ...) {
  if (!host_.KeepsFlashLines()) return;
  va_list args;
  va_start(args, format);
  LogText = FormatLogText(format, args);
  va_end(args);
  LogKind = kind;
  HostCall(host_, [this] { host_.LogDevText(LogKind, Device->Serial, LogText); });
}
