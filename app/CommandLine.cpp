/*
 * Turns the program's arguments into the external-firmware options. The arguments are held as raw
 * bytes. The chosen file name is kept in two forms side by side: the text shown in the file box
 * and the bytes the system knows. ParseCommandLine fills both forms. FileNameBytes and
 * AbsoluteFileName later map a shown text back to those bytes, so a name that is not valid UTF-8
 * can still be opened while the user leaves it untouched. AbsoluteFileName rewrites both forms
 * together so that they keep matching.
 */
#include "CommandLine.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include "platform/FileAccess.h"

namespace {

constexpr char kExternFirmwareSwitch[] = "externfirmware";
constexpr char kImageFileExtension[] = ".eraw";

// An empty path returns false before the file system is touched. The error_code overload keeps a
// missing or unreadable path from throwing, so such a path just counts as no regular file.
bool IsRegularFile(const QByteArray& path) {
  std::error_code error;
  return !path.isEmpty() &&
         std::filesystem::is_regular_file(platform::PathFromBytes(path.toStdString()), error);
}

bool EndsWithImageExtension(const QByteArray& path) {
  const QByteArray extension(kImageFileExtension);
  // At least one byte must come before the extension, so a bare ".eraw" names no file. Only the
  // tail is lowered: "FW.ERAW" matches, "x.eraw.bak" does not.
  return path.size() > extension.size() && path.right(extension.size()).toLower() == extension;
}

}  // namespace

CommandLineOptions ParseCommandLine(const QList<QByteArray>& args) {
  CommandLineOptions result;
  for (const QByteArray& arg : args) {
    QString key = QString::fromUtf8(arg).toLower();
    QByteArray path = arg;
    if (arg.startsWith('/') || arg.startsWith('-')) {
      key.remove(0, 1);
      // "/" is both the switch character and the start of an absolute path: the whole argument
      // when it names a file, or when neither form does (an absolute path as given).
      const QByteArray stripped = arg.mid(1);
      // Example: "/fw.eraw" with no file at that absolute path but one named "fw.eraw" in the
      // current directory becomes "fw.eraw". A leading "-" is always dropped from the path.
      if (arg.startsWith('-') || (!IsRegularFile(arg) && IsRegularFile(stripped))) path = stripped;
    }
    // This is checked for every argument, switch or not, so a later image name replaces an earlier
    // one. The switch test below is separate, so either alone sets ExternFirmware.
    if (EndsWithImageExtension(path)) {
      result.ExternFirmware = true;
      result.FileBytes = path;
      result.FileText = ShownFileName(QString::fromUtf8(path));
    }
    if (key == QLatin1String(kExternFirmwareSwitch)) result.ExternFirmware = true;
  }
  return result;
}

QString ShownFileName(const QString& path) {
  return QDir::toNativeSeparators(path);
}

QList<QByteArray> CommandLineBytes(const QStringList& args) {
  QList<QByteArray> bytes;
  for (const QString& arg : args) bytes << arg.toUtf8();
  return bytes;
}

QByteArray FileNameBytes(const CommandLineOptions& commandLine, const QString& text) {
  // An empty FileBytes means no file came from the command line, so even an empty text does not
  // match it.
  if (!commandLine.FileBytes.isEmpty() && text == commandLine.FileText) {
    return commandLine.FileBytes;
  }
  return text.toUtf8();
}

QString AbsoluteFileName(CommandLineOptions& commandLine, const QString& text) {
  const QByteArray bytes = FileNameBytes(commandLine, text);
  // Empty text, and names whose bytes already start with "/", are returned unchanged and leave the
  // options untouched.
  if (text.isEmpty() || bytes.startsWith('/')) return text;
  QByteArray absoluteBytes;
  QString absoluteText;
  // The text converts back to the same bytes only when those bytes are valid UTF-8. Only then can
  // Qt resolve and clean the path.
  if (text.toUtf8() == bytes) {
    absoluteText = ShownFileName(QDir::cleanPath(QFileInfo(text).absoluteFilePath()));
    absoluteBytes = absoluteText.toUtf8();
  } else {
    // Not valid UTF-8: joined byte for byte, as no text can stand for it.
    QByteArray relative = bytes;
    while (relative.startsWith("./")) relative.remove(0, 2);
    absoluteBytes = QDir::currentPath().toUtf8() + '/' + relative;
    absoluteText = QString::fromUtf8(absoluteBytes);
  }
  // FileText is compared before it is replaced. Afterwards the returned absoluteText matches it,
  // so a later FileNameBytes call with that text yields absoluteBytes.
  if (text == commandLine.FileText) {
    commandLine.FileBytes = absoluteBytes;
    commandLine.FileText = absoluteText;
  }
  return absoluteText;
}
