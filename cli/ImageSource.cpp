#include "ImageSource.h"

#include <QCryptographicHash>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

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

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads a regular file by the bytes of its name, whatever their encoding. False with `error`, and
// the window's lines for it before its general one in `logLines`.
bool ReadImageFile(const std::string& path, QByteArray& bytes, std::string& error,
                   std::vector<std::string>& logLines) {
  const std::string shown = ShownPath(path);
  std::error_code looked;
  const std::filesystem::file_status status = std::filesystem::status(path, looked);
  if (looked) {
    const bool missing = looked == std::errc::no_such_file_or_directory;
    error = shown + (missing ? std::string(": no such file") : ": " + looked.message());
    if (missing) logLines.push_back(NotFoundLine(path));
    return false;
  }
  // Only a regular file is opened: a FIFO would wait for a writer, a device has no size.
  if (!std::filesystem::is_regular_file(status)) {
    error = shown + ": not a regular file";
    if (std::filesystem::is_directory(status)) logLines.push_back(NotFoundLine(path));
    return false;
  }
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) {
    error = shown + ": " + std::strerror(errno);
    return false;
  }
  const uintmax_t size = std::filesystem::file_size(path, looked);
  if (looked) {
    error = shown + ": " + looked.message();
    return false;
  }
  if (size == 0) {
    error = shown + ": the file is empty";
    return false;
  }
  if (size > kLargestImageBytes) {
    // Refused before it is read: no longer file can pass the checks.
    error = shown + ": the image fails its checks: the file is longer than any image can be";
    logLines.push_back(kImageBadSizeLine);
    return false;
  }
  bytes.resize(static_cast<qsizetype>(size));
  const size_t read = std::fread(bytes.data(), 1, static_cast<size_t>(size), file.get());
  if (read != size) {
    error =
        shown + ": " + (std::ferror(file.get()) ? std::strerror(errno) : "the file became shorter");
    return false;
  }
  return true;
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
