/*
 * Adapts Qt types to the platform converter: byte arrays pass as string views, QString's UTF-16
 * units pass as char16_t unchanged, and each result is copied back into a Qt type.
 */
#include "Windows1251Text.h"

#include <string>

#include "platform/Windows1251.h"

QString FromWindows1251(QByteArrayView bytes) {
  const std::u16string text = platform::Utf16FromWindows1251(
      std::string_view(bytes.data(), static_cast<size_t>(bytes.size())));
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QByteArray ToWindows1251(const QString& text) {
  const std::string bytes = platform::Windows1251FromUtf16(std::u16string_view(
      reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())));
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
