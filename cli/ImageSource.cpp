#include "ImageSource.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include "app/DisplayText.h"
#include "firmware/FirmwareImage.h"

bool TImageSource::Load(const std::string& path, std::string& error) {
  const QString name = path.empty() ? QString::fromLatin1(kBuiltinImageResource)
                                    : QString::fromLocal8Bit(path.c_str());
  builtin_ = path.empty();
  sourceName_ = builtin_ ? std::string("built-in") : path;
  if (!path.empty()) {
    const QFileInfo info(name);
    if (!info.exists()) {
      error = path + ": no such file";
      return false;
    }
    // Only a regular file is read: a FIFO would wait for a writer, a device has no size.
    if (!info.isFile()) {
      error = path + ": not a regular file";
      return false;
    }
    // Refused before it is read: no longer file can pass the checks.
    if (static_cast<uint64_t>(info.size()) > kLargestImageBytes) {
      error = path + ": the image fails its checks: size";
      return false;
    }
  }
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) {
    error = sourceName_ + ": " + file.errorString().toStdString();
    return false;
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    error = sourceName_ + ": " + file.errorString().toStdString();
    return false;
  }
  bytes_.assign(bytes.begin(), bytes.end());
  sha256_ = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();

  std::vector<uint8_t> copy = bytes_;
  TFirmwareBlockList blocks;
  TFirmwareVersion version;
  std::string reason;
  bool ok = false;
  try {
    ok = ParseFirmwareImage(copy.data(), static_cast<uint32_t>(copy.size()), version, blocks,
                            [&reason](const std::string& line) {
                              // The undecodable build date is reported but is no failure.
                              if (reason.empty()) reason = line;
                            });
  } catch (const EFirmwareBlockTooLarge& tooLarge) {
    reason = tooLarge.what();
  }
  if (!ok) {
    if (reason.empty()) reason = "the version text is not accepted";
    error = sourceName_ + ": the image fails its checks: " + reason;
    bytes_.clear();
    return false;
  }
  versionText_ = Text8ToUtf8(version.GetVersionText());
  dateText_ = version.GetDateText();
  return true;
}

bool TImageSource::Parse(TFirmwareBlockList& blocks, TFirmwareVersion& version) const {
  ClearBlocks(blocks);
  if (bytes_.empty()) return false;
  std::vector<uint8_t> copy = bytes_;
  return ParseFirmwareImage(copy.data(), static_cast<uint32_t>(copy.size()), version, blocks,
                            [](const std::string&) {});
}
