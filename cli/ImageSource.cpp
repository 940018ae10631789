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

constexpr char kLoadFailedLine[] = "Ошибка загрузки прошивки";

// What ztflash says of each failed check of an image.
struct FaultText {
  ImageFault Fault;
  const char* Text;
};
constexpr FaultText kFaultTexts[] = {
    {ImageFault::ShorterThanHeader, "the file is shorter than an image's header"},
    {ImageFault::Length, "the length in its header is not the file's length"},
    {ImageFault::Checksum, "the checksum in its header does not match its contents"},
    {ImageFault::VersionPastEnd, "the version text reaches past the end of the file"},
    {ImageFault::VersionText, "the version text is not a version (family-major.minor)"},
    {ImageFault::DatePastEnd, "the build date reaches past the end of the file"},
};

std::string FaultMessage(ImageFault fault) {
  if (fault == ImageFault::BlockTooLarge) {
    return "the body is larger than a block may be (" + std::to_string(kMaxFirmwareBlockBytes) +
           " bytes)";
  }
  for (const FaultText& row : kFaultTexts) {
    if (row.Fault == fault) return row.Text;
  }
  return "the image is not accepted";
}

// The window's line for a file it cannot find (also a directory).
std::string NotFoundLine(const std::string& path) {
  return "Загрузка прошивки: Файл " + Text8ToUtf8(ReplaceControlBytes(path)) + " не найден";
}

// The path as given, for messages: control bytes as '?'.
std::string ShownPath(const std::string& path) {
  return ReplaceControlBytes(path);
}

// Reads a regular file by the bytes of its name, whatever their encoding. False with `error`, and
// the window's lines for it before its general one in `logLines`.
bool ReadImageFile(const std::string& path, QByteArray& bytes, std::string& error,
                   std::vector<std::string>& logLines) {
  const std::string shown = ShownPath(path);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const bool missing = errno == ENOENT;
    error = shown +
            (missing ? std::string(": no such file") : ": " + std::string(std::strerror(errno)));
    if (missing) logLines.push_back(NotFoundLine(path));
    return false;
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (!ok) {
    error = shown + ": " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    // Only a regular file is read: a FIFO would wait for a writer, a device has no size.
    error = shown + ": not a regular file";
    if (S_ISDIR(info.st_mode)) logLines.push_back(NotFoundLine(path));
    ok = false;
  } else if (info.st_size == 0) {
    error = shown + ": the file is empty";
    ok = false;
  } else if (static_cast<uint64_t>(info.st_size) > kLargestImageBytes) {
    // Refused before it is read: no longer file can pass the checks.
    error = shown + ": the image fails its checks: the file is longer than any image can be";
    logLines.push_back(kImageBadSizeLine);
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

// The version text as the image's header holds it (the header passed its checks).
std::string HeaderVersionText(const QByteArray& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
  const uint32_t length = data[kImageVersionLengthOffset] |
                          static_cast<uint32_t>(data[kImageVersionLengthOffset + 1]) << 8;
  return std::string(bytes.constData() + kImageFixedHeaderBytes, length);
}

}  // namespace

bool ImageSource::Load(const std::string& path, std::string& error) {
  builtin_ = path.empty();
  sourceName_ = builtin_ ? std::string("built-in") : path;
  loadLines_.clear();
  QByteArray bytes;
  if (builtin_) {
    QFile file(QString::fromLatin1(kBuiltinImageResource));
    if (!file.open(QIODevice::ReadOnly)) {
      error = sourceName_ + ": " + file.errorString().toStdString();
      loadLines_.push_back(kLoadFailedLine);
      return false;
    }
    bytes = file.readAll();
  } else if (!ReadImageFile(path, bytes, error, loadLines_)) {
    loadLines_.push_back(kLoadFailedLine);
    return false;
  }
  bytes_.assign(bytes.begin(), bytes.end());
  sha256_ = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();

  std::vector<uint8_t> copy = bytes_;
  FirmwareBlockList blocks;
  FirmwareVersion version;
  // The parse's own lines are Russian, for the log; the message names the check in English.
  std::vector<std::string> parseLines;
  ImageFault fault = ImageFault::None;
  bool ok = false;
  try {
    ok = ParseFirmwareImage(
        copy.data(), static_cast<uint32_t>(copy.size()), version, blocks,
        [&parseLines](const std::string& line) { parseLines.push_back(line); }, &fault);
  } catch (const FirmwareBlockTooLarge&) {
    fault = ImageFault::BlockTooLarge;
  }
  if (!ok) {
    error = ShownPath(sourceName_) + ": the image fails its checks: " + FaultMessage(fault);
    loadLines_ = std::move(parseLines);
    loadLines_.push_back(kLoadFailedLine);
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
