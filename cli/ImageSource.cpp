#include "ImageSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "firmware/DeviceText.h"
#include "firmware/FirmwareImage.h"
#include "station/DisplayText.h"

namespace {

// The path as given, for messages: control bytes as '?'.
std::string ShownPath(const std::string& path) {
  return ReplaceControlBytes(path);
}

// Reads a regular file by the bytes of its name, whatever their encoding. False with `error`.
bool ReadImageFile(const std::string& path, QByteArray& bytes, std::string& error) {
  const std::string shown = ShownPath(path);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = shown + (errno == ENOENT ? std::string(": no such file")
                                     : ": " + std::string(std::strerror(errno)));
    return false;
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (!ok) {
    error = shown + ": " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    // Only a regular file is read: a FIFO would wait for a writer, a device has no size.
    error = shown + ": not a regular file";
    ok = false;
  } else if (info.st_size == 0) {
    error = shown + ": the file is empty";
    ok = false;
  } else if (static_cast<uint64_t>(info.st_size) > kLargestImageBytes) {
    // Refused before it is read: no longer file can pass the checks.
    error = shown + ": the image fails its checks: size";
    ok = false;
  }
  if (ok) {
    bytes.resize(static_cast<qsizetype>(info.st_size));
    qsizetype done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = shown + ": " + (n < 0 ? std::strerror(errno) : "the file became shorter");
        ok = false;
      }
      done += n > 0 ? n : 0;
    }
  }
  ::close(fd);
  return ok;
}

// The length of the version text that the header names (the header is there).
uint32_t HeaderVersionLength(const QByteArray& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
  return data[kImageVersionLengthOffset] |
         static_cast<uint32_t>(data[kImageVersionLengthOffset + 1]) << 8;
}

// The version text as the image's header holds it (the header passed its checks).
std::string HeaderVersionText(const QByteArray& bytes) {
  return std::string(bytes.constData() + kImageFixedHeaderBytes, HeaderVersionLength(bytes));
}

}  // namespace

bool ImageSource::Load(const std::string& path, std::string& error) {
  builtin_ = path.empty();
  sourceName_ = builtin_ ? std::string("built-in") : path;
  QByteArray bytes;
  if (builtin_) {
    QFile file(QString::fromLatin1(kBuiltinImageResource));
    if (!file.open(QIODevice::ReadOnly)) {
      error = sourceName_ + ": " + file.errorString().toStdString();
      return false;
    }
    bytes = file.readAll();
  } else if (!ReadImageFile(path, bytes, error)) {
    return false;
  }
  bytes_.assign(bytes.begin(), bytes.end());
  sha256_ = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();

  std::vector<uint8_t> copy = bytes_;
  FirmwareBlockList blocks;
  FirmwareVersion version;
  std::string reason;
  bool ok = false;
  try {
    ok = ParseFirmwareImage(copy.data(), static_cast<uint32_t>(copy.size()), version, blocks,
                            [&reason](const std::string& line) {
                              // The undecodable build date is reported but is no failure.
                              if (reason.empty()) reason = line;
                            });
  } catch (const FirmwareBlockTooLarge& tooLarge) {
    reason = tooLarge.what();
  }
  if (!ok) {
    if (reason.empty()) {
      // The parse's own silent refusals.
      const uint32_t size = static_cast<uint32_t>(bytes.size());
      if (size < kImageFixedHeaderBytes) {
        reason = "the file is shorter than an image's header";
      } else if (kImageFixedHeaderBytes + HeaderVersionLength(bytes) > size) {
        reason = "the version text reaches past the end of the file";
      } else {
        reason = "the version text is not accepted";
      }
    }
    error = ShownPath(sourceName_) + ": the image fails its checks: " + reason;
    bytes_.clear();
    return false;
  }
  versionText_ = Text8ToUtf8(ReplaceControlBytes(HeaderVersionText(bytes)));
  shortVersionText_ = Text8ToUtf8(version.GetVersionText());
  dateText_ = version.GetDateText();
  return true;
}

bool ImageSource::Parse(FirmwareBlockList& blocks, FirmwareVersion& version) const {
  ClearBlocks(blocks);
  if (bytes_.empty()) return false;
  std::vector<uint8_t> copy = bytes_;
  return ParseFirmwareImage(copy.data(), static_cast<uint32_t>(copy.size()), version, blocks,
                            [](const std::string&) {});
}
