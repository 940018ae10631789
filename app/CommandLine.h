// The command line of the window: the switch and the firmware file that select external-file
// mode. Arguments are taken as the program holds paths: on Linux the bytes the system gave, so
// that a file whose name is not valid UTF-8 can still be opened; on Windows UTF-8 from the wide
// command line.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct CommandLineOptions {
  bool ExternFirmware = false;
  QString FileText;      // the firmware file named, as the file box shows it; empty: none
  QByteArray FileBytes;  // the same name as the system knows it
};

// `args`: the arguments without the program's own path. An argument ending in ".eraw" (any
// letter case) names the firmware file whether or not it can be opened; the last one wins.
// "externfirmware" (any letter case, after an optional "/" or "-") selects the mode alone.
CommandLineOptions ParseCommandLine(const QList<QByteArray>& args);

// A file name as the file box shows it: with the system's own separators (backslashes on
// Windows, whatever the name was given with).
QString ShownFileName(const QString& path);

// The arguments as the program would hold them for these texts (UTF-8).
QList<QByteArray> CommandLineBytes(const QStringList& args);

// The bytes of a file name shown as `text`: the command line's own bytes when `text` is still
// the name it gave, else the text in UTF-8.
QByteArray FileNameBytes(const CommandLineOptions& commandLine, const QString& text);

// The absolute form of the file name shown as `text`, a relative name taken from the current
// directory. When `text` is the command line's file, the command line's name becomes the
// absolute one too, so that its bytes are still the ones opened.
QString AbsoluteFileName(CommandLineOptions& commandLine, const QString& text);
