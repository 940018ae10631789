#include "EventLines.h"

#include "firmware/DeviceText.h"
#include "protocol/Packet.h"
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
  const int32_t code = result.ResultCode;
  if (code == wrOk) {
    return {lkNormal, dev.Serial,
            FormatLogLine("(% 6d)Прошивка завершена успешно", result.Elapsed)};
  }
  if (result.LastResponse == STATUS_LOCKED) {
    return {lkError, dev.Serial, "Установлена блокировка изменения настроек"};
  }
  if (code == wrIncompatible) {
    return {lkError, dev.Serial, "Прибор не совместим с данной версией прошивки"};
  }
  // Also the run that could not open its device and the run a stop request ended.
  return {lkError, dev.Serial,
          FormatLogLine("(% 6d)Ошибка %d при прошивке. Последний код ответа прибора %d",
                        result.Elapsed, code, result.LastResponse)};
}
