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
#include "platform/FileAccess.h"
#include "station/DisplayText.h"

namespace {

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

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads a regular file by the bytes of its name, whatever their encoding. False with `error`, and
// the window's lines for it before its general one in `logLines`. An empty file is read: its
// checks say what is wrong with it.
bool ReadImageFile(const std::string& path, const std::string& shownName, QByteArray& bytes,
                   std::string& error, std::vector<std::string>& logLines) {
  const std::string shown = ShownPath(path);
  const std::filesystem::path file = platform::PathFromBytes(path);
  std::error_code looked;
  const std::filesystem::file_status status = std::filesystem::status(file, looked);
  if (looked) {
    const bool missing = looked == std::errc::no_such_file_or_directory;
    error = shown + (missing ? std::string(": no such file") : ": " + looked.message());
    if (missing) logLines.push_back(NotFoundLine(shownName));
    return false;
  }
  // Only a regular file is opened: a FIFO would wait for a writer, a device has no size.
  if (!std::filesystem::is_regular_file(status)) {
    error = shown + ": not a regular file";
    if (std::filesystem::is_directory(status)) logLines.push_back(NotFoundLine(shownName));
    return false;
  }
  const std::unique_ptr<std::FILE, FileCloser> opened(platform::OpenFileToRead(path));
  if (opened == nullptr) {
    error = shown + ": " + std::strerror(errno);
    return false;
  }
  const uintmax_t size = std::filesystem::file_size(file, looked);
  if (looked) {
    error = shown + ": " + looked.message();
    return false;
  }
  if (size > kLargestImageBytes) {
    // Refused before it is read: no longer file can pass the checks.
    error = shown + ": the image fails its checks: the file is longer than any image can be";
    logLines.push_back(kImageBadSizeLine);
    return false;
  }
  bytes.resize(static_cast<qsizetype>(size));
  const size_t read = std::fread(bytes.data(), 1, static_cast<size_t>(size), opened.get());
  if (read != size) {
    error = shown + ": " +
            (std::ferror(opened.get()) ? std::strerror(errno) : "the file became shorter");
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

EventLine ImageLoadFailedLine(const std::string& serial) {
  return {LineKind::Error, serial, "Ошибка загрузки прошивки"};
}

void ImageSource::Fail(const std::string& line) {
  loadLines_.push_back({LineKind::Error, {}, line});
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
    loadLines_.push_back(ImageLoadFailedLine());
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
  loadLines_.push_back(ImageLoadFailedLine());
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
    loadLines_.push_back(ImageLoadFailedLine());
    bytes_.clear();
    return false;
  }
  versionText_ = Text8ToUtf8(ReplaceControlBytes(HeaderVersionText(bytes)));
  shortVersionText_ = Text8ToUtf8(version_.GetVersionText());
  dateText_ = version_.GetDateText();
  // The lines of a good load, as the window writes them for every load.
  const std::string source = builtin_ ? std::string("ресурсов") : "файла \"" + shownName_ + "\"";
  loadLines_.push_back({LineKind::Normal, {}, "Загружена прошивка из " + source});
  loadLines_.push_back({LineKind::Normal, {}, "Версия прошивки \"" + shortVersionText_ + "\""});
  loadLines_.push_back({LineKind::Normal, {}, "Дата компиляции \"" + dateText_ + "\""});
  return true;
}

bool ImageSource::Parse(FirmwareBlockList& blocks, FirmwareVersion& version) const {
  ClearBlocks(blocks);
  if (bytes_.empty()) return false;
  std::vector<uint8_t> copy = bytes_;
  return ParseFirmwareImage(copy.data(), static_cast<uint32_t>(copy.size()), version, blocks,
                            [](const std::string&) {});
}
