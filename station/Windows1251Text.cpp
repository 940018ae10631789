#include "Windows1251Text.h"

#ifdef Q_OS_WIN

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

#else

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

constexpr char kCodePage[] = "windows-1251";

}  // namespace

QString FromWindows1251(QByteArrayView bytes) {
  QStringDecoder cp1251(kCodePage);
  if (cp1251.isValid()) return cp1251.decode(bytes);
  return QString::fromLatin1(bytes);
}

QByteArray ToWindows1251(const QString& text) {
  // Opening the code page's converter costs more than converting a line, so each thread keeps
  // one (only the main thread writes the log). It remembers a failure until its state is reset.
  thread_local QStringEncoder encoder(kCodePage, QStringEncoder::Flag::Stateless);
  encoder.resetState();
  QByteArray bytes = encoder.encode(text);
  if (!encoder.hasError()) return bytes;

  // The converter marks what it cannot map with its own substitute byte (0x1A), which a reader
  // cannot tell from a real control character. Redo the line one code point at a time and put
  // the customary '?' in place of each character the code page lacks.
  bytes.clear();
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size;) {
    const qsizetype width =
        (text.at(i).isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
    QStringEncoder one(kCodePage, QStringEncoder::Flag::Stateless);
    const QByteArray encoded = one.encode(QStringView(text).mid(i, width));
    bytes += one.hasError() ? QByteArray(1, '?') : encoded;
    i += width;
  }
  return bytes;
}

#endif
