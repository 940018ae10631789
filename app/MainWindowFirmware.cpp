// Loading the firmware image, from the file named in the file box or from the image built into
// the program (the Qt resource :/RC_DATA/FRMV).
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "MainWindow.h"
#include "firmware/FirmwareImage.h"
#include "station/DisplayText.h"

namespace {

constexpr char kBuiltinImageResource[] = ":/RC_DATA/FRMV";

bool ParseImage(MainWindow& form, std::vector<uint8_t>& bytes, FirmwareVersion& version,
                FirmwareBlockList& blocks) {
  return ParseFirmwareImage(
      bytes.data(), static_cast<uint32_t>(bytes.size()), version, blocks,
      [&form](const std::string& line) { form.LogMsg(lkError, "%s", line.c_str()); });
}

}  // namespace

bool MainWindow::LoadFirmware(FirmwareBlockList& blocks, FirmwareVersion& version) {
  ClearBlocks(blocks);
  const bool loaded =
      ExternFirmware ? LoadFirmwareFile(blocks, version) : LoadFirmwareResource(blocks, version);
  if (!loaded) {
    ClearBlocks(blocks);
    LogMsg(lkError, "Ошибка загрузки прошивки");
    return false;
  }

  const std::string versionText = Text8ToUtf8(version.GetVersionText());
  const std::string dateText = version.GetDateText();
  lblFileVer->setText(QString::fromStdString(versionText));
  lblFirmwDate->setText(QString::fromStdString(dateText));
  const QString source = ExternFirmware
                             ? QStringLiteral("файла \"%1\"").arg(edFWFile->currentText())
                             : QStringLiteral("ресурсов");
  LogMsg(lkNormal, "Загружена прошивка из %s", source.toUtf8().constData());
  LogMsg(lkNormal, "Версия прошивки \"%s\"", versionText.c_str());
  LogMsg(lkNormal, "Дата компиляции \"%s\"", dateText.c_str());
  return true;
}

bool MainWindow::LoadFirmwareFile(FirmwareBlockList& blocks, FirmwareVersion& version) {
  if (!ExternFirmware) return false;
  const QString name = edFWFile->currentText();
  // The name's own bytes: one given on the command line need not be valid UTF-8.
  const QByteArray path = FileNameBytes(CommandLine, name);
  const std::string file = path.toStdString();
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (name.isEmpty() || error || std::filesystem::is_directory(status)) {
    LogMsg(lkError, "Загрузка прошивки: Файл %s не найден", name.toUtf8().constData());
    return false;
  }
  // Only a regular file is read: opening a FIFO would wait for a writer, and a device file
  // has no size to read.
  if (!std::filesystem::is_regular_file(status)) return false;
  const uintmax_t size = std::filesystem::file_size(file, error);
  if (error) return false;
  if (size > kLargestImageBytes) {
    LogMsg(lkError, "Не верный размер файла прошивки");
    return false;
  }

  std::ifstream stream(file, std::ios::binary);
  if (!stream) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size != 0 &&
      !stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return false;
  }
  return ParseImage(*this, bytes, version, blocks);
}

bool MainWindow::LoadFirmwareResource(FirmwareBlockList& blocks, FirmwareVersion& version) {
  if (ExternFirmware) return false;
  bool result = false;
  QFile resource(QString::fromLatin1(kBuiltinImageResource));
  if (resource.open(QIODevice::ReadOnly) && resource.size() != 0) {
    const qint64 size = resource.size();
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (resource.read(reinterpret_cast<char*>(bytes.data()), size) == size) {
      result = ParseImage(*this, bytes, version, blocks);
    }
  }
  ResourceFirmwareLoaded = result;
  return result;
}
