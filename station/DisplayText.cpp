/*
 * Turns 8-bit byte strings into Qt text: device bytes get their control bytes replaced and are
 * read as Windows-1251, other bytes are tried as UTF-8 first, and the ...ToUtf8 functions give the
 * same text as UTF-8 bytes.
 */
#include "DisplayText.h"

#include <QStringDecoder>

#include "firmware/DeviceText.h"
#include "station/Windows1251Text.h"

QString FromDeviceText(const std::string& bytes) {
  const std::string shown = ReplaceControlBytes(bytes);
  const QByteArrayView view(shown.data(), static_cast<qsizetype>(shown.size()));
  return FromWindows1251(view);
}

std::string DeviceTextToUtf8(const std::string& bytes) {
  return FromDeviceText(bytes).toStdString();
}

QString FromText8(const std::string& bytes) {
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(view);
  // One invalid UTF-8 sequence anywhere makes the whole text be read again as Windows-1251, never
  // a mix of both.
  if (!utf8.hasError()) return text;
  return FromWindows1251(view);
}

std::string Text8ToUtf8(const std::string& bytes) {
  return FromText8(bytes).toStdString();
}
