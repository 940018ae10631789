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
std::string NotFoundLine(const std::string& shownName) {
  return "Загрузка прошивки: Файл " + shownName + " не найден";
}

// The path as given, for messages: control bytes as '?'.
std::string ShownPath(const std::string& path) {
  return ReplaceControlBytes(path);
}

// Reads a regular file by the bytes of its name, whatever their encoding. False with `error`, and
// the window's lines for it before its general one in `logLines`. An empty file is read: its
// checks say what is wrong with it.
bool ReadImageFile(const std::string& path, const std::string& shownName, QByteArray& bytes,
                   std::string& error, std::vector<std::string>& logLines) {
  const std::string shown = ShownPath(path);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const bool missing = errno == ENOENT;
    error = shown +
            (missing ? std::string(": no such file") : ": " + std::string(std::strerror(errno)));
    if (missing) logLines.push_back(NotFoundLine(shownName));
    return false;
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (!ok) {
    error = shown + ": " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    // Only a regular file is read: a FIFO would wait for a writer, a device has no size.
    error = shown + ": not a regular file";
    if (S_ISDIR(info.st_mode)) logLines.push_back(NotFoundLine(shownName));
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

void ImageSource::Fail(const std::string& line) {
  loadLines_.push_back({lkError, {}, line});
}

bool ImageSource::LoadBuiltin(std::string& error) {
  builtin_ = true;
  sourceName_ = "built-in";
  shownName_.clear();
  loadLines_.clear();
  bytes_.clear();
  QFile file(QString::fromLatin1(kBuiltinImageResource));
  if (!file.open(QIODevice::ReadOnly)) {
    error = sourceName_ + ": " + file.errorString().toStdString();
    Fail(kLoadFailedLine);
    return false;
  }
  const QByteArray bytes = file.readAll();
  bytes_.assign(bytes.begin(), bytes.end());
  return Check(error);
}

bool ImageSource::LoadFile(const std::string& path, const std::string& shownName,
                           std::string& error) {
  builtin_ = false;
  sourceName_ = path;
  shownName_ = shownName;
  loadLines_.clear();
  bytes_.clear();
  QByteArray bytes;
  std::vector<std::string> readLines;
  if (path.empty()) {
    error = "no image file named";
    readLines.push_back(NotFoundLine(shownName));
  } else if (ReadImageFile(path, shownName, bytes, error, readLines)) {
    bytes_.assign(bytes.begin(), bytes.end());
    return Check(error);
  }
  for (const std::string& line : readLines) Fail(line);
  Fail(kLoadFailedLine);
  return false;
}

bool ImageSource::Check(std::string& error) {
  const QByteArray bytes(reinterpret_cast<const char*>(bytes_.data()),
                         static_cast<qsizetype>(bytes_.size()));
  sha256_ = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();

  std::vector<uint8_t> copy = bytes_;
  FirmwareBlockList blocks;
  // The parse's own lines are Russian, for the log; the message names the check in English.
  std::vector<std::string> parseLines;
  ImageFault fault = ImageFault::None;
  bool ok = false;
  try {
    ok = ParseFirmwareImage(
        copy.data(), static_cast<uint32_t>(copy.size()), version_, blocks,
        [&parseLines](const std::string& line) { parseLines.push_back(line); }, &fault);
  } catch (const FirmwareBlockTooLarge&) {
    fault = ImageFault::BlockTooLarge;
  }
  ClearBlocks(blocks);
  if (!ok) {
    error = ShownPath(sourceName_) + (bytes_.empty()
                                          ? std::string(": the file is empty")
                                          : ": the image fails its checks: " + FaultMessage(fault));
    for (const std::string& line : parseLines) Fail(line);
    Fail(kLoadFailedLine);
    bytes_.clear();
    return false;
  }
  versionText_ = Text8ToUtf8(ReplaceControlBytes(HeaderVersionText(bytes)));
  shortVersionText_ = Text8ToUtf8(version_.GetVersionText());
  dateText_ = version_.GetDateText();
  // The lines of a good load, as the window writes them for every load.
  const std::string source = builtin_ ? std::string("ресурсов") : "файла \"" + shownName_ + "\"";
  loadLines_.push_back({lkNormal, {}, "Загружена прошивка из " + source});
  loadLines_.push_back({lkNormal, {}, "Версия прошивки \"" + shortVersionText_ + "\""});
  loadLines_.push_back({lkNormal, {}, "Дата компиляции \"" + dateText_ + "\""});
  return true;
}

bool ImageSource::Parse(FirmwareBlockList& blocks, FirmwareVersion& version) const {
  ClearBlocks(blocks);
  if (bytes_.empty()) return false;
  std::vector<uint8_t> copy = bytes_;
  return ParseFirmwareImage(copy.data(), static_cast<uint32_t>(copy.size()), version, blocks,
                            [](const std::string&) {});
}
