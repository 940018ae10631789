#include "DriverSettings.h"

#include <QFileInfo>

#include "station/IniFile.h"
#include "usb/DriverOptions.h"
#include "usb/LogText.h"

namespace {

constexpr char kCommonSection[] = "COMMON";
constexpr char kFtdiDriverKey[] = "FtdiDriver";
constexpr char kFtdiLatencyKey[] = "FtdiLatencyMs";

}  // namespace

DriverSettings ReadDriverSettings(const IniFile& ini) {
  DriverSettings settings;
  // A value the program does not know is said and the default kept: a typing error must not
  // pass unnoticed as "auto".
  const std::string driver = ini.ReadString(kCommonSection, kFtdiDriverKey).trimmed().toStdString();
  if (!driver.empty() && !ParseFtdiDriverChoice(driver, settings.Options.Ftdi)) {
    settings.Lines.push_back(
        {LineKind::Error,
         {},
         FormatLogLine("Неизвестное значение %s=%s в настройках: используется auto", kFtdiDriverKey,
                       driver.c_str())});
    settings.Problems.push_back(std::string(kFtdiDriverKey) + "=" + driver +
                                " is not auto, d2xx or libftdi: auto is used");
  }
  const std::string latency =
      ini.ReadString(kCommonSection, kFtdiLatencyKey).trimmed().toStdString();
  if (!latency.empty() && !ParseFtdiLatencyMs(latency, settings.Options.FtdiLatencyMs)) {
    settings.Lines.push_back(
        {LineKind::Error,
         {},
         FormatLogLine("Неверное значение %s=%s в настройках (1-255): не используется",
                       kFtdiLatencyKey, latency.c_str())});
    settings.Problems.push_back(std::string(kFtdiLatencyKey) + "=" + latency +
                                " is not a number of ms from 1 to 255: not used");
  }
  return settings;
}

DriverSettings ReadDriverSettings(const QString& path) {
  // Only a regular file is read: opening a FIFO there would wait for a writer, and ztflash,
  // which only reads the file, must start whatever stands at its path.
  const QFileInfo file(path);
  if (file.exists() && !file.isFile()) return {};
  return ReadDriverSettings(IniFile(path));
}
