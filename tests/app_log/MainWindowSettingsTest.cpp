// The settings file as the window reads it at start-up and writes it at shutdown.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>

#include "station/IniFile.h"
#include "tests/support/WindowFixture.h"

namespace {

const QString kIni = QStringLiteral("ZTDEZezazo.ini");

struct PlacementCase {
  const char* name;
  const char* stored;  // the "MainForm" value read at start-up
  bool movesX, movesY, sizes;
  int x, y, width, height;                       // expected where applied
  int autoWrite, logHeight, writeLog, startApp;  // -1: left as designed
  const char* saved;  // the value written at shutdown; nullptr: not checked
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
  *os << c.name;
}

const PlacementCase kPlacementCases[] = {
    {"all fields", "100,50,900,600,1,200,0,1", true, true, true, 100, 50, 900, 600, 1, 200, 0, 1,
     "100,50,900,600,1,200,0,1"},
    {"three fields apply nothing", "100,50,900", false, false, false, 0, 0, 0, 0, -1, -1, -1, -1,
     nullptr},
    {"not a number", "left,top", false, false, false, 0, 0, 0, 0, -1, -1, -1, -1, nullptr},
    {"off-desktop position keeps the window's, size applies", "-8,-8,900,600", false, false, true,
     0, 0, 900, 600, -1, -1, -1, -1, nullptr},
    {"left edge 1819 of 1920 applies", "1819,979,700,500", true, true, true, 1819, 979, 700, 500,
     -1, -1, -1, -1, nullptr},
    {"left edge 1820 of 1920 and top 980 of 1080 do not", "1820,980,700,500", false, false, true, 0,
     0, 700, 500, -1, -1, -1, -1, nullptr},
    {"non-zero check-box fields read as checked and save as 1", "10,20,700,500,5,-1,7,-3", true,
     true, true, 10, 20, 700, 500, 1, -1, 1, -1, nullptr},
    {"five fields, the rest skipped", "10,20,700,500,1", true, true, true, 10, 20, 700, 500, 1, -1,
     -1, -1, nullptr},
    {"the minimum width holds", "10,20,300,400", true, true, true, 10, 20, -1, 400, -1, -1, -1, -1,
     nullptr},
    {"a size beyond the desktop is cut to it", "0,0,99999999,99999999", true, true, true, 0, 0,
     1920, 1080, -1, -1, -1, -1, nullptr},
};

class PlacementTest : public WindowTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, MainWindowFieldsApplyByTheirRules) {
  const PlacementCase& c = GetParam();
  // The window as designed, for the fields that must stay as they are.
  MainWindow& designed = Open();
  const QPoint designPos = designed.pos();
  const QSize designSize = designed.size();
  const int designLog = designed.Log().height();
  const bool designBoxes[3] = {Control<QCheckBox>("cbAutoWrite")->isChecked(),
                               Control<QCheckBox>("cbWritelogToFile")->isChecked(),
                               Control<QCheckBox>("cbStartApp")->isChecked()};
  form.reset();
  QFile::remove(Path(kIni));

  WriteTestFile(kIni, QByteArray("[COMMON]\r\nMainForm=") + c.stored + "\r\n");
  MainWindow& f = Open();
  EXPECT_EQ(f.x(), c.movesX ? c.x : designPos.x());
  EXPECT_EQ(f.y(), c.movesY ? c.y : designPos.y());
  const int width = c.width >= 0 ? c.width : f.minimumWidth();
  EXPECT_EQ(f.size(), c.sizes ? QSize(width, c.height) : designSize);
  EXPECT_EQ(f.Log().height(), c.logHeight >= 0 ? c.logHeight : designLog);
  const int boxes[3] = {c.autoWrite, c.writeLog, c.startApp};
  const QCheckBox* boxWidgets[3] = {Control<QCheckBox>("cbAutoWrite"),
                                    Control<QCheckBox>("cbWritelogToFile"),
                                    Control<QCheckBox>("cbStartApp")};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(boxWidgets[i]->isChecked(), boxes[i] >= 0 ? boxes[i] != 0 : designBoxes[i]) << i;
  }

  Close();
  const QString saved = IniFile(Path(kIni)).ReadString("COMMON", "MainForm");
  if (c.saved != nullptr) {
    EXPECT_EQ(saved, QString::fromLatin1(c.saved));
  }
  // Whatever was read, what is written is the window as it stood, check boxes as 0 or 1.
  const QStringList fields = saved.split(u',');
  ASSERT_EQ(fields.size(), 8);
  for (int i : {4, 6, 7}) EXPECT_TRUE(fields[i] == "0" || fields[i] == "1") << saved.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, PlacementTest, ::testing::ValuesIn(kPlacementCases),
                         [](const auto& info) { return std::to_string(info.index); });

using SettingsTest = WindowTest;

QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

TEST_F(SettingsTest, FileListKeepsFileOrderAndKeysBeyondItsEnd) {
  WriteTestFile(kIni, "[FILES]\r\n0=A\r\n1=\r\n2=B\r\n");
  Open();
  EXPECT_EQ(Items(FileBox()), (QStringList{"A", "B"}));
  EXPECT_TRUE(FileBox()->currentText().isEmpty());  // default mode: the box is emptied
  Close();

  const IniFile written(Path(kIni));
  EXPECT_EQ(written.ReadString("FILES", "0"), "A");
  EXPECT_EQ(written.ReadString("FILES", "1"), "B");
  EXPECT_EQ(written.ReadString("FILES", "2"), "B");
  EXPECT_EQ(written.ReadString("COMMON", "LastFile", "<none>"), "");

  Open();
  EXPECT_EQ(Items(FileBox()), (QStringList{"A", "B", "B"}));
}

TEST_F(SettingsTest, FilesKeepFileOrderAndTheLastFileFillsOnlyAnEmptyBox) {
  const QByteArray ini =
      "[files]\n10=/ten.eraw\n2=/two,with,commas.eraw\n1=/one.eraw\n"
      "[Common]\nlastfile=/last.eraw\n";
  const QStringList listed{"/ten.eraw", "/two,with,commas.eraw", "/one.eraw"};
  WriteTestFile(kIni, ini);
  Open({QStringLiteral("externfirmware")});
  EXPECT_EQ(Items(FileBox()), listed);
  EXPECT_EQ(FileBox()->currentText(), "/last.eraw");
  Close();

  // A file named on the command line stays in the box.
  WriteTestFile(kIni, ini);
  const QString given = Path(QStringLiteral("given.eraw"));
  WriteTestFile(QStringLiteral("given.eraw"), "not an image");
  Open({given});
  EXPECT_EQ(Items(FileBox()), listed);
  EXPECT_EQ(FileBox()->currentText(), given);
}

TEST_F(SettingsTest, ADamagedFileIsReadAsFarAsItMakesSenseAndKeptOnSave) {
  QByteArray junk("\x00\xFF garbage \xFE\n", 14);
  junk += QByteArray(200000, 'x') + "\n";
  junk +=
      "[COMMON]\nMainForm=30,40,700,500,1\n[Mine]\nkeep=this\n"
      "[COMMON]\nMainForm=1,1,1,1,0\n"
      "[FILES]\n0=first\n0=duplicate key\n";
  WriteTestFile(kIni, junk);
  Open();
  EXPECT_EQ(form->pos(), QPoint(30, 40));  // the first section of a name is the one read
  EXPECT_TRUE(Control<QCheckBox>("cbAutoWrite")->isChecked());
  EXPECT_EQ(Items(FileBox()), QStringList{"first"});
  Close();

  const QByteArray saved = ReadTestFile(kIni);
  // Junk kept in place; the file, not being UTF-8, was read as Windows-1251 and is saved as
  // UTF-8 (0xFF "я", 0xFE "ю").
  EXPECT_TRUE(saved.startsWith(QByteArray("\x00\xD1\x8F garbage \xD1\x8E\n", 16)))
      << "junk kept in place";
  EXPECT_TRUE(saved.contains("[Mine]\nkeep=this\n"));
  EXPECT_TRUE(saved.contains("[COMMON]\nMainForm=1,1,1,1,0\n"));
}

TEST_F(SettingsTest, ARefusedWriteIsReportedAndShutdownGoesOn) {
  // A directory that is a regular file: refused for every user, the superuser included.
  WriteTestFile(QStringLiteral("plain"), "not a directory");
  exeDir = Path(QStringLiteral("plain")) + u'/';
  Open();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(form->SaveSettings());
  const std::string err = ::testing::internal::GetCapturedStderr();
  const QString file = exeDir + kIni;
  EXPECT_NE(err.find(file.toStdString()), std::string::npos) << err;
  const LogPane& log = form->Log();
  const QString line = log.LineText(log.LineCount() - 1);
  EXPECT_TRUE(line.startsWith(QStringLiteral("Прибор -------\t"))) << line.toStdString();
  EXPECT_TRUE(line.contains(file)) << line.toStdString();
  EXPECT_EQ(log.ColourAt(log.LineStart(log.LineCount() - 1)), QColor(255, 0, 0));
  Close();  // saves again, fails again, and the window still goes away
  EXPECT_EQ(ReadTestFile(QStringLiteral("plain")), "not a directory");
}

// A settings file too long to be read whole is kept, and the log says so in the log's own
// language, with what the user can do about it.
TEST_F(SettingsTest, ASettingsFileTooLongToReadIsReportedInRussianWithAWayOut) {
  WriteTestFile(kIni, "[COMMON]\nLastFile=x\n" + QByteArray(17 * 1024 * 1024, ';'));
  Open();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(form->SaveSettings());
  ::testing::internal::GetCapturedStderr();
  const LogPane& log = form->Log();
  EXPECT_EQ(log.LineText(log.LineCount() - 1),
            QStringLiteral("Прибор -------\tНе удалось сохранить настройки: ") + Path(kIni) +
                QStringLiteral(": файл длиннее 16777216 байт и прочитан не весь. Сократите или "
                               "удалите его, и настройки будут сохраняться снова"));
}

}  // namespace
