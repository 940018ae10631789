// The flashing run: lay the image out over the device's sectors, check that it suits the
// device, then erase and write every sector that holds data and close with FINISH_OK or
// FINISH_FAIL.
#include "FlashRun.h"

#include <cstdarg>
#include <exception>

#include "Compatibility.h"
#include "Exchange.h"
#include "Packet.h"
#include "usb/DevChannel.h"
#include "usb/LogText.h"
#include "usb/Tick.h"

namespace {
// The scan's words for the same fault, said of a run.
constexpr char kRunExceptionFormat[] = "Исключение \"%s\" при прошивке";
}  // namespace

FlashRun::FlashRun(const DevEntry& device, std::shared_ptr<const FlashImage> image,
                   const std::atomic<bool>* startApp)
    : Device(&device), channel_(device), image_(std::move(image)), startApp_(startApp) {}

FlashRun::~FlashRun() {
  RequestStop();
  Join();
}

void FlashRun::Start(EventSink& sink) {
  thread_ = std::jthread([this, &sink] {
    try {
      Execute(sink);
    } catch (...) {
      // Only the sink can fail here, so nothing is left to tell the end with; the thread ends
      // rather than the process.
    }
  });
}

void FlashRun::Join() {
  if (thread_.joinable()) thread_.join();
}

void FlashRun::Execute(EventSink& sink) {
  sink_ = &sink;
  result_.ResultCode = wrOk;
  result_.LastResponse = 0;
  startTick_ = TickMs();
  result_.FirstSector = result_.LastSector = -1;
  sectorMap_ = nullptr;
  flat_.clear();
  if (image_ != nullptr) result_.ImageVersion = image_->Version;

  try {
    if (image_ == nullptr || !image_->Loaded) {
      result_.ResultCode = wrImageLoadFailed;
    } else {
      PreparedImage prepared;
      result_.ResultCode =
          PrepareImage(Device->ProcessorId, Device->BootVersion, image_->Blocks, prepared,
                       [this](const std::string& line) { Log(lkNormal, "%s", line.c_str()); });
      sectorMap_ = prepared.Map;
      result_.FirstSector = prepared.FirstSector;
      result_.LastSector = prepared.LastSector;
      flat_ = std::move(prepared.Image);
      result_.TotalParts = prepared.TotalParts;
      if (!IsCompatible(result_.ImageVersion, Device->FwVersion, Device->BootVersion)) {
        result_.ResultCode = wrIncompatible;
      }
    }

    if (result_.ResultCode == wrOk) Flash();
  } catch (const std::exception& e) {
    // A fault of the program or the machine, not of the device: this run fails, the rest go on.
    Log(lkError, kRunExceptionFormat, e.what());
    if (result_.ResultCode == wrOk) result_.ResultCode = wrWriteFailed;
    DevClose(channel_);
  }

  std::vector<uint8_t>().swap(flat_);
  result_.Elapsed = static_cast<int32_t>(TickMs() - startTick_);
  sink.Emit(RunEndedEvent{this, Result()});
}

RunResult FlashRun::Result() const {
  return result_;
}

void FlashRun::Flash() {
  Log(lkNormal, "Прошивается сектора с %d по %d", result_.FirstSector, result_.LastSector);
  result_.DoneParts = 0;
  result_.WrittenParts = 0;
  result_.ProtectedParts = 0;
  emittedPercent_ = -1;

  if (!DevOpen(channel_)) {
    // Nothing was sent: a run that never reached the device is no success.
    if (!channel_.OpenFailure.empty()) {
      Log(lkError, kOpenFailureFormat, channel_.OpenFailure.c_str());
    }
    Log(lkError, "Не удалось открыть устройство");
    result_.ResultCode = wrOpenFailed;
    return;
  }

  for (int32_t i = result_.FirstSector; i <= result_.LastSector; ++i) {
    // Honoured between sectors only: a sector under way is finished first.
    if (StopRequested()) {
      result_.ResultCode = wrStopped;
      break;
    }
    Log(lkNormal, "(% 6d) Перепрошивка сектора %d:", Ms(), i);
    const Sector& sector = sectorMap_->Sectors[i];
    if (!SectorHasData(flat_.data() + sector.Start, sector.Size)) {
      Log(lkNormal, "(% 6d) Сектор %d пустой. Пропускаем.", Ms(), i);
      result_.DoneParts += sector.Size / kPartBytes;
      EmitProgress();
      continue;
    }
    if (!EraseSector(i)) {
      result_.ResultCode = wrEraseFailed;
      break;
    }
    if (!WriteSector(i)) {
      result_.ResultCode = wrWriteFailed;
      break;
    }
  }

  // A stopped run is not a good flash either: it closes with FINISH_FAIL.
  if (result_.ResultCode != wrOk) {
    SendClosingCommand(FINISH_FAIL);
  } else if (!SendClosingCommand(FINISH_OK)) {
    // A device lost after its last part never learnt that the image is complete.
    result_.ResultCode = wrWriteFailed;
  } else if (startApp_ != nullptr && startApp_->load()) {
    Log(lkNormal, "Отправлена команда запуска приложения");
    SendClosingCommand(START_APP);
  }
  result_.DeviceLost = channel_.Lost;
  DevClose(channel_);
}

bool FlashRun::EraseSector(int32_t i) {
  Log(lkNormal, "(% 6d) Стираем сектор %d...", Ms(), i);
  const uint16_t code =
      UseSecondCommandSet(Device->ProcessorId, Device->BootVersion, result_.ImageVersion)
          ? ERASE_SECTOR_2
          : ERASE_SECTOR;
  const std::vector<uint8_t> request =
      BuildPacket(code, static_cast<uint16_t>(i), sectorMap_->Sectors[i].Start);
  uint8_t answer[kPacketHeaderBytes] = {};
  uint16_t status = 0;
  const bool done =
      ExchangeWithAttempts(channel_, request, false, answer, result_.LastResponse, status);
  if (done && status == STATUS_PROTECTED) {
    Log(lkError, "(% 6d) Сектор защищен от стирания", Ms());
  }
  if (done) {
    Log(lkNormal, "(% 6d) Стирание сектора %d: %s", Ms(), i, "OK");
  } else {
    Log(lkError, "(% 6d) Стирание сектора %d: %s", Ms(), i, "Ошибка!");
  }
  return done;
}

bool FlashRun::WriteSector(int32_t i) {
  Log(lkNormal, "(% 6d) Запись сектора %d:", Ms(), i);
  uint8_t answer[kPacketHeaderBytes] = {};
  const Sector& sector = sectorMap_->Sectors[i];
  const int32_t parts = sector.Size / kPartBytes;
  const uint16_t code =
      UseSecondCommandSet(Device->ProcessorId, Device->BootVersion, result_.ImageVersion)
          ? WRITE_PART_2
          : WRITE_PART;
  bool written = true;
  for (int32_t p = 0; p < parts; ++p) {
    Log(lkNormal, "(% 6d)\tЧасть %d из %d", Ms(), p, parts);
    const uint32_t address = sector.Start + static_cast<uint32_t>(p) * kPartBytes;
    const std::vector<uint8_t> request =
        BuildPacket(code, static_cast<uint16_t>(i), address, flat_.data() + address, kPartBytes);
    uint16_t status = 0;
    if (!ExchangeWithAttempts(channel_, request, true, answer, result_.LastResponse, status)) {
      written = false;
      break;
    }
    if (status == STATUS_PROTECTED) {
      Log(lkError, "(% 6d) Сектор защищен от записи", Ms());
      ++result_.ProtectedParts;
    } else {
      ++result_.WrittenParts;
    }
    ++result_.DoneParts;
    EmitProgress();
  }
  if (written) {
    Log(lkNormal, "(% 6d) Сектор %d записан", Ms(), i);
    return true;
  }
  const Packet last = Packet::Decode(answer, sizeof answer);
  Log(lkError, "(% 6d) Ошибка при записи сектора %d (%d, %d, %d, %d, %d)", Ms(), i, last.Length,
      last.HeaderLength, last.Code, last.Sector, static_cast<int32_t>(last.Address));
  return false;
}

bool FlashRun::SendClosingCommand(uint16_t code) {
  const std::vector<uint8_t> request = BuildPacket(code, kNoSector, 0);
  if (!DevWrite(channel_, request.data(), static_cast<uint32_t>(request.size()))) return false;
  std::vector<uint8_t> answer(kClosingAnswerMaxBytes);
  DevRead(channel_, answer.data(), kClosingAnswerMaxBytes, kClosingAnswerTimeoutMs);
  return true;
}

void FlashRun::EmitProgress() {
  const int percent =
      result_.TotalParts > 0
          ? static_cast<int>(static_cast<double>(result_.DoneParts) / result_.TotalParts * 100)
          : 0;
  // The bar shows whole percentages: the same value again would change nothing.
  if (percent == emittedPercent_) return;
  emittedPercent_ = percent;
  sink_->Emit(ProgressEvent{this, percent});
}

int32_t FlashRun::Ms() const {
  return static_cast<int32_t>(TickMs() - startTick_);
}

void FlashRun::Log(LogKind kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatLogText(format, args);
  va_end(args);
  sink_->Emit(LineEvent{kind, Device->SerialText, std::move(text), {}});
}
