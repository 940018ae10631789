/*
 * Builds the device prefix of a log line and joins it to an EventLine's UTF-8 text.
 */
#include "LogLineText.h"

#include "station/DisplayText.h"
#include "usb/DevEntry.h"

QString DevLogPrefix(const std::string& serialText) {
  if (serialText.empty() || SerialFromText(serialText) == 0) {
    return QStringLiteral("Прибор -------\t");
  }
  // Padded on the left: "123" becomes "    123"; rightJustified does not cut a longer text.
  constexpr qsizetype kSerialField = 7;
  return QStringLiteral("Прибор ") + FromDeviceText(serialText).rightJustified(kSerialField, u' ') +
         u'\t';
}

QString LogLineText(const EventLine& line) {
  return DevLogPrefix(line.Serial) + QString::fromUtf8(line.Text);
}
