#include "EventLines.h"

#include "firmware/DeviceText.h"
#include "protocol/WriteResult.h"
#include "station/DisplayText.h"
#include "usb/LogText.h"

std::vector<TEventLine> DeviceAddedLines(const TDevEntry& dev) {
  std::vector<TEventLine> lines;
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

TEventLine DeviceGoneLine(const TDevEntry& dev) {
  return {lkNormal, dev.Serial, "Прибор отключен"};
}

TEventLine ScanFailedLine(const TScanFailure& failure) {
  return {lkError, 0,
          FormatLogLine("(% 6d)Ошибка %d поиске новых устройств. Последний код ответа прибора %d",
                        failure.Elapsed, failure.ErrorCode, failure.LastAnswer)};
}

TEventLine FlashStartedLine(const TDevEntry& dev) {
  return {lkNormal, dev.Serial, "Начинаем прошивку прибора"};
}

TEventLine FlashAlreadyRunningLine(const TDevEntry& dev) {
  return {lkNormal, dev.Serial, "Прибор уже прошивается"};
}

TEventLine FlashEndedLine(const TDevEntry& dev, const TRunResult& result) {
  return {RunSucceeded(result.ResultCode) ? lkNormal : lkError, dev.Serial,
          RunLogText(result.ResultCode, result.LastResponse, result.Elapsed)};
}
