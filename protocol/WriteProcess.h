// The flashing thread: one run writes the image into one device, sector by sector.
#pragma once

#include <QThread>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "SectorMap.h"
#include "WriteResult.h"
#include "firmware/FirmwareBlock.h"
#include "firmware/FirmwareVersion.h"
#include "usb/DevEntry.h"
#include "usb/LogKind.h"

class IWorkerHost;

constexpr uint32_t kClosingAnswerTimeoutMs = 100;  // FINISH_OK, FINISH_FAIL, START_APP
constexpr uint32_t kClosingAnswerMaxBytes = 1024;

class TWriteThread : public QThread, public IFlashRun {
  Q_OBJECT
 public:
  explicit TWriteThread(IWorkerHost& host, QObject* parent = nullptr);
  ~TWriteThread() override;

  // Body of the run, steps 1 to 11.
  void Execute();
  bool EraseSector(int32_t i);
  bool WriteSector(int32_t i);

  // Lines go to the host's log with Device's serial prefix; the thread waits.
  void LogFromThread(TLogKind kind, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Asks the run to stop between sectors (thread-safe).
  void RequestStop() override;
  bool StopRequested() const;

  TFirmwareBlockList Blocks;
  TFirmwareVersion ImageVersion;
  std::vector<uint8_t> Image;
  uint32_t StartTick = 0;
  int32_t FirstSector = -1;
  int32_t LastSector = -1;
  const TSectorMap* SectorMap = nullptr;
  std::string LogText;
  TLogKind LogKind = lkNormal;
  int32_t TotalParts = 0;
  int32_t DoneParts = 0;
  TDevEntry* Device = nullptr;  // not owned; set before start
  int32_t ResultCode = wrOk;
  int32_t LastResponse = 0;
  int32_t Elapsed = 0;

 protected:
  void run() override;

 private:
  void Flash();  // steps 6 to 10: the device open, the sector loop, the closing command
  bool SendClosingCommand(uint16_t code);  // false when the request could not be written
  void HandOverProgress();
  int32_t Ms() const;  // milliseconds since StartTick, for the "(% 6d)" stamps

  IWorkerHost& host_;
  std::atomic<bool> stop_{false};
  int handedPercent_ = -1;  // the last percentage handed over in this run
};
