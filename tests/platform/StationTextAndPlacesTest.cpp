// What the station keeps on disk and shows, through the system's facilities: Windows-1251 both
// ways (the trackers' texts, the daily log file), where the settings and the logs go, and files
// in folders with Cyrillic names.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "station/FileLocations.h"
#include "station/ImageSource.h"
#include "station/IniFile.h"
#include "station/LogFile.h"
#include "station/Windows1251Text.h"

namespace {

struct CodePageCase {
  QString Text;
  QByteArray Bytes;
};

// Letters of the code page, its typographic signs, and what it lacks.
TEST(Windows1251Test, TextAndBytesConvertBothWays) {
  const CodePageCase cases[] = {
      {QStringLiteral("Прибор подключен"),
       QByteArray("\xCF\xF0\xE8\xE1\xEE\xF0 \xEF\xEE\xE4\xEA\xEB\xFE\xF7\xE5\xED")},
      {QStringLiteral("ЁёЇїЎў"), QByteArray("\xA8\xB8\xAF\xBF\xA1\xA2")},
      {QStringLiteral("№ «€» —"), QByteArray("\xB9 \xAB\x88\xBB \x97")},
      {QStringLiteral("ZTQM-9.12\t"), QByteArray("ZTQM-9.12\t")},
  };
  for (const CodePageCase& c : cases) {
    EXPECT_EQ(ToWindows1251(c.Text), c.Bytes) << c.Text.toStdString();
    EXPECT_EQ(FromWindows1251(c.Bytes), c.Text) << c.Text.toStdString();
  }
}

TEST(Windows1251Test, CharactersTheCodePageLacksBecomeOneQuestionMarkEach) {
  // A Latin letter with a mark, a Chinese one, and one beyond 16 bits (a surrogate pair).
  EXPECT_EQ(
      ToWindows1251(QStringLiteral("Ä中") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("Я")),
      QByteArray("??"
                 "?\xDF"));
}

TEST(Windows1251Test, EveryByteButTheUnassignedOneComesBack) {
  for (int b = 1; b < 256; ++b) {
    if (b == 0x98) continue;  // no character of the code page
    const QByteArray byte(1, static_cast<char>(b));
    const QString text = FromWindows1251(byte);
    ASSERT_EQ(text.size(), 1) << b;
    EXPECT_EQ(ToWindows1251(text), byte) << b;
  }
}

// The code page's one unassigned byte is the character of its own number both ways, on Linux as
// on Windows, so a tracker's text that holds it is written back as it came.
TEST(Windows1251Test, TheUnassignedByteIsTheCharacterOfItsNumber) {
  const QByteArray byte("\x98");
  const QString character(QChar(0x98));
  EXPECT_EQ(FromWindows1251(byte), character);
  EXPECT_EQ(ToWindows1251(character), byte);
}

// A copy unpacked anywhere keeps its files beside it; an installed one in the user's local
// application data.
TEST(FileLocationsTest, CopyBesideItselfInstalledCopyInLocalAppData) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString copy = root.filePath(QStringLiteral("Загрузчик"));
  const QString localAppData = root.filePath(QStringLiteral("AppData/Local"));
  ASSERT_TRUE(QDir().mkpath(copy));

  const FileLocations portable = WindowsFileLocationsFor(copy, localAppData);
  EXPECT_FALSE(portable.Installed);
  EXPECT_EQ(portable.SettingsFile(), copy + QStringLiteral("/ZTDEZezazo.ini"));
  EXPECT_EQ(portable.LogsDir(), copy + QStringLiteral("/Logs/"));

  QFile uninstaller(copy + u'/' + QLatin1String(kWindowsUninstaller));
  ASSERT_TRUE(uninstaller.open(QIODevice::WriteOnly));
  uninstaller.close();
  const FileLocations installed = WindowsFileLocationsFor(copy, localAppData);
  EXPECT_TRUE(installed.Installed);
  EXPECT_EQ(installed.SettingsFile(), localAppData + QStringLiteral("/Zemtrak/ZTDEZezazo.ini"));
  EXPECT_EQ(installed.LogsDir(), localAppData + QStringLiteral("/Zemtrak/Logs/"));
}

// The day's file in a Cyrillic folder: the line in Windows-1251, ended by CR LF.
TEST(CyrillicFolderTest, LogLineIsWindows1251WithCrLf) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString dir = root.filePath(QStringLiteral("Журналы станции"));
  LogFile log;
  const QDateTime when(QDate(2026, 12, 13), QTime(21, 5, 7, 42));
  log.SetClock([when] { return when; });
  ASSERT_TRUE(log.Write(dir, QStringLiteral("Прибор -------\tВерсия прошивки ZTQM-9.12")));

  QFile file(dir + QStringLiteral("/Logs/20261213.log"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(),
            QByteArray("[13.12.2026 21:05:07.042]\t\xCF\xF0\xE8\xE1\xEE\xF0 -------\t"
                       "\xC2\xE5\xF0\xF1\xE8\xFF \xEF\xF0\xEE\xF8\xE8\xE2\xEA\xE8 ZTQM-9.12\r\n"));
}

// The settings file that the window writes on its first shutdown: on Windows its lines end in
// CR LF, as the loader always wrote it there (Notepad shows it whole); on Linux in LF. A file
// that exists keeps its own line ends whichever system writes it.
TEST(CyrillicFolderTest, NewSettingsFileEndsItsLinesAsTheSystemDoes) {
#ifdef _WIN32
  const QByteArray systemEnd = "\r\n";
#else
  const QByteArray systemEnd = "\n";
#endif
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("Настройки")));
  const QString path = root.filePath(QStringLiteral("Настройки/ZTDEZezazo.ini"));
  IniFile fresh(path);
  fresh.WriteString(QStringLiteral("COMMON"), QStringLiteral("MainForm"),
                    QStringLiteral("10,20,760,560,1,165,0,0"));
  fresh.WriteString(QStringLiteral("FILES"), QStringLiteral("0"), QStringLiteral("C:\\a.eraw"));
  ASSERT_TRUE(fresh.Save());
  QFile written(path);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), "[COMMON]" + systemEnd + "MainForm=10,20,760,560,1,165,0,0" +
                                   systemEnd + "[FILES]" + systemEnd + "0=C:\\a.eraw" + systemEnd);
  written.close();

  const QByteArray otherEnd = systemEnd == "\n" ? QByteArray("\r\n") : QByteArray("\n");
  ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
  written.write("[COMMON]" + otherEnd + "LastFile=" + otherEnd);
  written.close();
  IniFile existing(path);
  existing.WriteString(QStringLiteral("COMMON"), QStringLiteral("LastFile"), QStringLiteral("x"));
  ASSERT_TRUE(existing.Save());
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), "[COMMON]" + otherEnd + "LastFile=x" + otherEnd);
}

// An image file named by its UTF-8 path, as ztflash's command line gives it.
TEST(CyrillicFolderTest, ImageFileLoadsFromCyrillicPath) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString path = root.filePath(QStringLiteral("Прошивка ёлка.eraw"));
  ASSERT_TRUE(QFile::copy(QString::fromLatin1(kBuiltinImageResource), path));

  ImageSource image;
  std::string error;
  EXPECT_TRUE(image.LoadFile(path.toStdString(), path.toStdString(), error)) << error;
  ImageSource builtin;
  ASSERT_TRUE(builtin.LoadBuiltin(error)) << error;
  EXPECT_EQ(image.Sha256(), builtin.Sha256());
}

}  // namespace
