/*
 * Builds the station's log lines from the poller's events, so that every front end shows and
 * writes the same fixed Russian texts. A line about a device carries the tracker's serial text,
 * and an empty serial means it concerns no device. No line sets Time, so each is stamped at the
 * moment it is written.
 */
#include "EventLines.h"

#include "firmware/DeviceText.h"
#include "protocol/WriteResult.h"
#include "station/DisplayText.h"
#include "usb/LogText.h"

LineKind LineKindOf(LogKind kind) {
  switch (kind) {
    case lkError:
      return LineKind::Error;
    case lkSuccess:
      return LineKind::Success;
    // Any value that is neither an error nor a success is drawn as an ordinary line.
    default:
      return LineKind::Normal;  // lkNormal, and any other value
  }
}

EventLine FrontEndLine(LineKind kind, const char* format, va_list args) {
  // No serial and no time: the line concerns no device and is stamped when written.
  return {kind, {}, FormatLogText(format, args)};
}

std::vector<EventLine> DeviceAddedLines(const Tracker& dev) {
  std::vector<EventLine> lines;
  lines.push_back({LineKind::Normal, dev.SerialText(), "Прибор подключен"});
  lines.push_back({LineKind::Normal, dev.SerialText(),
                   "Версия прошивки " + DeviceTextToUtf8(dev.FwVersion().GetVersionText())});
  // The bootloader version line is added only in boot mode and is built with an empty serial.
  if (dev.BootMode()) {
    lines.push_back({LineKind::Normal,
                     {},
                     "Версия загрузчика " + DeviceTextToUtf8(dev.BootVersion().GetVersionText())});
  }
  lines.push_back(
      {LineKind::Normal, dev.SerialText(),
       FormatLogLine("Идентификатор процессора 0x%08X", static_cast<unsigned>(dev.ProcessorId()))});
  lines.push_back({LineKind::Normal, dev.SerialText(),
                   std::string("Режим работы - ") + (dev.BootMode() ? "Загрузчик" : "Прошивка")});
  return lines;
}

EventLine DeviceGoneLine(const Tracker& dev) {
  return {LineKind::Normal, dev.SerialText(), "Прибор отключен"};
}

EventLine DeviceNotIdentifiedLine(const UnidentifiedDevice& device) {
  return {LineKind::Error, device.SerialText,
          FormatLogLine("(% 6d)Ошибка %d поиске новых устройств. Последний код ответа прибора %d",
                        device.Elapsed, device.ErrorCode, device.LastAnswer)};
}

EventLine FtdiDeviceHeldLine() {
  return {LineKind::Error, {}, "Устройство FTDI занято другой программой и пропущено"};
}

EventLine FlashStartedLine(const Tracker& dev) {
  return {LineKind::Normal, dev.SerialText(), "Начинаем прошивку прибора"};
}

EventLine FlashAlreadyRunningLine(const Tracker& dev) {
  return {LineKind::Normal, dev.SerialText(), "Прибор уже прошивается"};
}

std::vector<EventLine> FlashEndedLines(const Tracker& dev, const RunResult& result) {
  std::vector<EventLine> lines;
  // The run's own line is red unless RunSucceeded accepts its result code.
  lines.push_back({RunSucceeded(result.ResultCode) ? LineKind::Normal : LineKind::Error,
                   dev.SerialText(),
                   RunLogText(result.ResultCode, result.LastResponse, result.Elapsed)});
  // The extra red line is added only when RunReportCode, given the result code and the count of
  // protected parts, reports kResultProtected.
  if (RunReportCode(result.ResultCode, result.ProtectedParts) == kResultProtected) {
    lines.push_back({LineKind::Error, dev.SerialText(),
                     FormatLogLine("Прошивка записана не полностью: %d из %d частей по 512 байт "
                                   "защищены от записи и не записаны",
                                   result.ProtectedParts, result.TotalParts)});
  }
  return lines;
}
