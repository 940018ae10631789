// The INI module: names without regard to case, keys in file order, verbatim values, unknown
// content kept, junk tolerated, atomic saves and refused ones.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "station/IniFile.h"

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("settings.ini");
  }
  void WriteFile(const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  QByteArray ReadFile() {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  QTemporaryDir dir;
  QString path;
};

TEST_F(IniFileTest, ReadsNamesWithoutRegardToCaseAndValuesVerbatim) {
  WriteFile(
      "orphan=before any section\r\n"
      "; comment=not a key\r\n"
      "[Common]\r\n"
      "mainform = 100, 50,900,600,1,200,0,1 \r\n"
      "LastFile=/home/user/прошивка v1,2.eraw\r\n"
      "LASTFILE=second copy\r\n"
      "noequals\r\n"
      "[common]\r\n"
      "Extra=in the second copy of the section\r\n"
      "[  Пути  ]\r\n"
      "Ключ=значение\r\n");
  const IniFile ini(path);
  struct Case {
    const char* section;
    const char* key;
    QString expected;
  };
  const Case cases[] = {
      {"COMMON", "MainForm", "100, 50,900,600,1,200,0,1"},
      {"COMMON", "lastfile", QStringLiteral("/home/user/прошивка v1,2.eraw")},  // first wins
      {"COMMON", "Extra", "<default>"},  // only the first section of a name is read
      {"COMMON", "noequals", "<default>"},
      {"COMMON", "; comment", "<default>"},
      {"", "orphan", "<default>"},
      {"ПУТИ", "ключ", QStringLiteral("значение")},
      {"FILES", "0", "<default>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.ReadString(QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                             QStringLiteral("<default>")),
              c.expected)
        << c.section << "/" << c.key;
  }
}

TEST_F(IniFileTest, KeysComeInFileOrderOnceEach) {
  WriteFile("[FILES]\n10=a\n2=b\n\n; note\n1=c\n2=d\n[OTHER]\nx=y\n");
  EXPECT_EQ(IniFile(path).ReadKeys("files"), (QStringList{"10", "2", "1"}));
  EXPECT_TRUE(IniFile(path).ReadKeys("missing").isEmpty());
}

TEST_F(IniFileTest, WritingChangesOnlyWhatItWrites) {
  const QByteArray original =
      "\xEF\xBB\xBF; settings\r\n"
      "[Common]\r\n"
      "MainForm = 1,2,3,4\r\n"
      "Unknown=kept\r\n"
      "\r\n"
      "[Tools]\r\n"
      "Editor=vi\r\n";
  WriteFile(original);
  IniFile ini(path);
  ini.WriteString("COMMON", "mainform", "5,6,7,8");
  ini.WriteString("COMMON", "LastFile", "/a/b");  // new key: after the section's last
  ini.WriteString("Tools", "Editor", "vi");       // unchanged value: line untouched
  ini.WriteString("FILES", "0", "line\nbreak");   // new section at the end
  QString error;
  ASSERT_TRUE(ini.Save(&error)) << error.toStdString();
  EXPECT_EQ(ReadFile(),
            "\xEF\xBB\xBF; settings\r\n"
            "[Common]\r\n"
            "MainForm =5,6,7,8\r\n"
            "Unknown=kept\r\n"
            "LastFile=/a/b\r\n"
            "\r\n"
            "[Tools]\r\n"
            "Editor=vi\r\n"
            "[FILES]\r\n"
            "0=line break\r\n");
  EXPECT_EQ(IniFile(path).ReadString("common", "MAINFORM"), "5,6,7,8");
}

TEST_F(IniFileTest, JunkAndHugeLinesAreSurvivedAndKept) {
  QByteArray junk("\x00\xFF\xFE[\x80=\x00\n", 8);
  junk += QByteArray(3 * IniFile::kMaxLineBytes, '[');  // one enormous line
  junk += "\n[FILES]\n0=\xC3\x28 bad utf8\n1=/ok\n";
  junk += QByteArray(IniFile::kMaxLineBytes + 1, 'k') + "=too long to be a key\n";
  WriteFile(junk);

  IniFile ini(path);
  EXPECT_EQ(ini.ReadKeys("FILES"), (QStringList{"0", "1"}));
  EXPECT_EQ(ini.ReadString("FILES", "1"), "/ok");
  ini.WriteString("FILES", "1", "/ok");
  ASSERT_TRUE(ini.Save());
  // Line for line, junk included; not being UTF-8, the file was read as Windows-1251 and is
  // written back as UTF-8 (0xFF is "я", 0xC3 "Г", 0x80 "Ђ").
  QByteArray expected = junk;
  expected.replace("\xFF\xFE[\x80", "\xD1\x8F\xD1\x8E[\xD0\x82");
  expected.replace("0=\xC3\x28", "0=\xD0\x93\x28");
  EXPECT_EQ(ReadFile(), expected);
}

// The older program on Windows wrote its settings in Windows-1251: a recent file with Cyrillic
// letters in its path survives the first save, which writes UTF-8. A UTF-8 file stays UTF-8.
TEST_F(IniFileTest, AWindows1251FileIsReadAsSuchAndSavedAsUtf8) {
  const QString folder = QStringLiteral("C:\\Прошивки\\ZTQM-9.20.eraw");
  WriteFile("[Common]\r\nLastFile=C:\\\xCF\xF0\xEE\xF8\xE8\xE2\xEA\xE8\\ZTQM-9.20.eraw\r\n");
  {
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("COMMON", "LastFile"), folder);
    ini.WriteString("COMMON", "Tag", "1");
    ASSERT_TRUE(ini.Save());
  }
  EXPECT_EQ(ReadFile(),
            "[Common]\r\nLastFile=C:\\\xD0\x9F\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2"
            "\xD0\xBA\xD0\xB8\\ZTQM-9.20.eraw\r\nTag=1\r\n");
  EXPECT_EQ(IniFile(path).ReadString("COMMON", "LastFile"), folder);
}

TEST_F(IniFileTest, ARefusedSaveNamesTheFileAndLeavesItWhole) {
  // A directory that is a file cannot hold the settings file, not even for the superuser.
  const QString blocked = dir.filePath("plain");
  QFile(blocked).open(QIODevice::WriteOnly);
  IniFile inFile(blocked + "/settings.ini");
  inFile.WriteString("COMMON", "LastFile", "x");
  QString error;
  EXPECT_FALSE(inFile.Save(&error));
  EXPECT_TRUE(error.contains(blocked + "/settings.ini")) << error.toStdString();

  // A directory without write permission (the superuser writes anyway).
  if (::geteuid() != 0) {
    WriteFile("[COMMON]\nLastFile=old\n");
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    IniFile ini(path);
    ini.WriteString("COMMON", "LastFile", "new");
    error.clear();
    EXPECT_FALSE(ini.Save(&error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(ReadFile(), "[COMMON]\nLastFile=old\n");
  }
}

TEST_F(IniFileTest, AFileThatCannotBeReadIsNotReplaced) {
  ASSERT_TRUE(QDir(dir.path()).mkdir("settings.ini"));  // unreadable as a file, for anyone
  IniFile ini(path);
  EXPECT_FALSE(ini.LoadError().isEmpty());
  EXPECT_EQ(ini.ReadString("COMMON", "LastFile", "default"), "default");
  ini.WriteString("COMMON", "LastFile", "x");
  QString error;
  EXPECT_FALSE(ini.Save(&error));
  EXPECT_TRUE(error.contains(path));
  EXPECT_TRUE(QFileInfo(path).isDir());
}

}  // namespace
