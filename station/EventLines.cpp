#include "EventLines.h"

#include "firmware/DeviceText.h"
#include "protocol/WriteResult.h"
#include "station/DisplayText.h"
#include "usb/LogText.h"

std::vector<EventLine> DeviceAddedLines(const DevEntry& dev) {
  std::vector<EventLine> lines;
  lines.push_back({lkNormal, dev.Serial, "Прибор подключен"});
  lines.push_back(
      {lkNormal, dev.Serial,
       "Версия прошивки " + Text8ToUtf8(ReplaceControlBytes(dev.FwVersion.GetVersionText()))});
  if (dev.BootMode) {
    lines.push_back({lkNormal, 0,
                     "Версия загрузчика " +
                         Text8ToUtf8(ReplaceControlBytes(dev.BootVersion.GetVersionText()))});
  }
  lines.push_back(
      {lkNormal, dev.Serial,
       FormatLogLine("Идентификатор процессора 0x%08X", static_cast<unsigned>(dev.ProcessorId))});
  lines.push_back({lkNormal, dev.Serial,
                   std::string("Режим работы - ") + (dev.BootMode ? "Загрузчик" : "Прошивка")});
  return lines;
}

EventLine DeviceGoneLine(const DevEntry& dev) {
  return {lkNormal, dev.Serial, "Прибор отключен"};
}

EventLine ScanFailedLine(const ScanFailure& failure) {
  return {lkError, 0,
          FormatLogLine("(% 6d)Ошибка %d поиске новых устройств. Последний код ответа прибора %d",
                        failure.Elapsed, failure.ErrorCode, failure.LastAnswer)};
}

EventLine FlashStartedLine(const DevEntry& dev) {
  return {lkNormal, dev.Serial, "Начинаем прошивку прибора"};
}

EventLine FlashAlreadyRunningLine(const DevEntry& dev) {
  return {lkNormal, dev.Serial, "Прибор уже прошивается"};
}

EventLine FlashEndedLine(const DevEntry& dev, const RunResult& result) {
  return {RunSucceeded(result.ResultCode) ? lkNormal : lkError, dev.Serial,
          RunLogText(result.ResultCode, result.LastResponse, result.Elapsed)};
}
