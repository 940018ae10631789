// The command line: the switch and firmware-file arguments that select external-file mode, and
// what start-up then loads and shows.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <fstream>

#include "tests/support/WindowFixture.h"

namespace {

// One row of the table test: the arguments, whether they must turn external-file mode on, and what
// the file box must hold before the window is shown.
struct ArgsCase {
  const char* Name;
  QStringList Args;  // "{dir}" stands for the test's directory
  bool Extern;
  QString Box;  // text of the file box after construction
};

// gtest prints a parameter through this overload, so a failure names its case instead of dumping
// the struct's bytes.
void PrintTo(const ArgsCase& c, std::ostream* os) {
  *os << c.Name;
}

// The rows pin the parsing rules. One leading '-' or '/' is dropped and the rest is compared
// without case, so "--externfirmware" leaves "-externfirmware", matches nothing, and Extern stays
// false. An .eraw name selects a file even when it is missing or is a directory, a .raw name does
// not, and the last image name wins.
const ArgsCase kArgsCases[] = {
    {"switch", {"externfirmware"}, true, ""},
    {"switch in capitals after a minus", {"-EXTERNFIRMWARE"}, true, ""},
    {"switch after a slash", {"/ExternFirmware"}, true, ""},
    {"only one leading character is dropped", {"--externfirmware"}, false, ""},
    {"absolute path, extension in capitals", {"{dir}/Mixed.ERAW"}, true, "{dir}/Mixed.ERAW"},
    {"path after a minus", {"-{dir}/fw.eraw"}, true, "{dir}/fw.eraw"},
    {"relative path after a slash", {"/Mixed.ERAW"}, true, "Mixed.ERAW"},
    {"file that does not exist", {"{dir}/missing.eraw"}, true, "{dir}/missing.eraw"},
    {"missing absolute path, extension in capitals",
     {"/nowhere/FW.Eraw"},
     true,
     "/nowhere/FW.Eraw"},
    {"raw file", {"{dir}/plain.raw"}, false, ""},
    {"directory", {"{dir}/folder.eraw"}, true, "{dir}/folder.eraw"},
    {"empty argument and lone slash", {"", "/"}, false, ""},
    {"last file wins", {"{dir}/fw.eraw", "{dir}/Mixed.ERAW"}, true, "{dir}/Mixed.ERAW"},
    {"a later image name wins even when it names no file",
     {"{dir}/fw.eraw", "other", "{dir}/missing.eraw"},
     true,
     "{dir}/missing.eraw"},
    {"other arguments change nothing", {"{dir}/fw.eraw", "other", "/x.raw"}, true, "{dir}/fw.eraw"},
};

}  // namespace

// Each test gets, in its own directory, three copies of the program image and a directory named
// folder.eraw, and that directory is made current so relative arguments resolve there.
class CommandLineTest : public WindowTest, public ::testing::WithParamInterface<ArgsCase> {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    const std::vector<uint8_t> image = ProgramImage();
    // An empty image would make every written file empty, and the loads would then test nothing.
    ASSERT_FALSE(image.empty());
    for (const char* name : {"fw.eraw", "Mixed.ERAW", "plain.raw"}) {
      QFile file(dir.filePath(QString::fromLatin1(name)));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    }
    // A directory carrying an image extension shows that a name is selected even though it is not
    // a readable file.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.eraw")));
    // The earlier working directory is kept so that TearDown can put it back for the tests that
    // follow.
    previousDir = QDir::currentPath();
    QDir::setCurrent(dir.path());
  }
  void TearDown() override {
    QDir::setCurrent(previousDir);
    WindowTest::TearDown();
  }
  // For example "{dir}/fw.eraw" becomes the test directory's path followed by "/fw.eraw"; text
  // without the marker passes unchanged.
  QString Expand(QString text) const { return text.replace(QStringLiteral("{dir}"), dir.path()); }

  QString previousDir;
};

// Its cases that take seconds (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class CommandLineSlow : public CommandLineTest {};

TEST_P(CommandLineTest, SelectsTheImageSourceAndShowsTheFileControlsOnlyForFiles) {
  const ArgsCase& c = GetParam();
  QStringList args;
  for (const QString& arg : c.Args) args << Expand(arg);

  form = std::make_unique<MainWindow>(args);
  EXPECT_EQ(form->ExternFirmware, c.Extern);
  // The box is checked right after construction, before show() has run start-up loading.
  EXPECT_EQ(FileBox()->currentText(), Expand(c.Box));

  form->ExeDirPreset = dir.path() + u'/';
  form->show();
  // Visibility can only be checked after show(), since every widget of a hidden window reports not
  // visible.
  EXPECT_EQ(FileBox()->isVisible(), c.Extern);
  EXPECT_EQ(Control<QPushButton>("btnFwOpen")->isVisible(), c.Extern);
  EXPECT_EQ(Control<QPushButton>("btnFwLoad")->isVisible(), c.Extern);
  EXPECT_TRUE(Control<QLabel>("lblFileCaption")->isVisible());
  QString loaded;
  // The first log line depends on the case. Built-in mode logs the resources line. A regular file
  // logs the quoted name. Any other non-empty name, such as the folder.eraw directory that isFile
  // rejects, logs not found. An empty box logs not found with nothing between the two spaces.
  if (!c.Extern) {
    loaded = Prefix(0) + "Загружена прошивка из ресурсов";
    EXPECT_TRUE(FileBox()->currentText().isEmpty());
  } else if (QFileInfo(Expand(c.Box)).isFile()) {
    loaded = Prefix(0) + "Загружена прошивка из файла \"" + Expand(c.Box) + "\"";
  } else if (!c.Box.isEmpty()) {
    loaded = Prefix(0) + "Загрузка прошивки: Файл " + Expand(c.Box) + " не найден";
  } else {
    loaded = Prefix(0) + "Загрузка прошивки: Файл  не найден";
  }
  EXPECT_EQ(Lines().value(0), loaded);
}

// Test names are built from the index, because gtest accepts only letters, digits and underscores,
// and the case names hold spaces.
INSTANTIATE_TEST_SUITE_P(Args, CommandLineTest, ::testing::ValuesIn(kArgsCases),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_F(CommandLineTest, SwitchTakesTheLastFileFromTheSettingsButAFileArgumentWins) {
  const QString last = dir.filePath(QStringLiteral("fw.eraw"));
  QFile ini(dir.filePath(QStringLiteral("ZTDEZezazo.ini")));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  // The settings file in the test's directory names fw.eraw as the last file, so the bare switch
  // must load it.
  ini.write(("[COMMON]\r\nLastFile=" + last + "\r\n").toUtf8());
  ini.close();

  Open({QStringLiteral("-EXTERNFIRMWARE")});
  EXPECT_EQ(FileBox()->currentText(), last);
  EXPECT_EQ(Lines().value(0), Prefix(0) + "Загружена прошивка из файла \"" + last + "\"");
  form.reset();  // writes LastFile back unchanged

  const QString given = dir.filePath(QStringLiteral("Mixed.ERAW"));
  // A file argument overrides the LastFile that the settings file still holds.
  Open({given});
  EXPECT_EQ(FileBox()->currentText(), given);
  EXPECT_EQ(Lines().value(0), Prefix(0) + "Загружена прошивка из файла \"" + given + "\"");
}

// The image named on the command line is the one flashed, or none is: a name that cannot be
// opened fails the load and every flash, never falls back to the built-in image. A name that is
// not valid UTF-8 is opened by its own bytes.
TEST_F(CommandLineSlow, ANamedImageIsTheOneFlashedOrNoneIs) {
  const QByteArray base = QFile::encodeName(dir.path());
  // The file is written through std::ofstream with these raw bytes, so its name on disk is exactly
  // those bytes, not valid UTF-8.
  const QByteArray foreign = base + "/fw-\xE9t\xE9.eraw";  // Latin-1 bytes, as from an old archive
  {
    const std::vector<uint8_t> image = ProgramImage();
    std::ofstream out(foreign.constData(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    ASSERT_TRUE(out.good());
  }
  struct Case {
    const char* Name;
    QByteArray Arg;
    bool Opens;
  };
  // Only the last row names a file that can be read; every other row must fail its load and every
  // flash.
  const Case cases[] = {
      {"missing", base + "/missing.eraw", false},
      {"a directory, which cannot be read", base + "/folder.eraw", false},
      {"missing, extension in capitals", base + "/MISSING.ERAW", false},
      {"not UTF-8, missing", base + "/gone-\xE9.eraw", false},
      {"not UTF-8, present", foreign, true},
  };
  constexpr int32_t kSerial = 5150;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ztemu::Reset();
    Plug(ztemu::Driver::Ftdi, std::to_string(kSerial));
    // The window is built from raw argument bytes, unlike the QStringList of the other tests, so
    // the non-UTF-8 name reaches it undecoded.
    form = std::make_unique<MainWindow>(QList<QByteArray>{c.Arg});
    form->ExeDirPreset = dir.path() + u'/';
    form->show();
    // Automatic writing is turned on so that the plugged tracker is flashed without a click once
    // the scan finds it.
    Control<QCheckBox>("cbAutoWrite")->setChecked(true);
    // decodeName gives the display form of the bytes, which the box and the log lines must both
    // show.
    const QString shown = QFile::decodeName(c.Arg);
    EXPECT_TRUE(form->ExternFirmware);
    EXPECT_EQ(FileBox()->currentText(), shown);
    if (c.Opens) {
      EXPECT_EQ(Lines().value(0), Prefix(0) + "Загружена прошивка из файла \"" + shown + "\"");
    } else {
      // A failed load logs two lines: the not-found line, then the generic load-failure line.
      EXPECT_EQ(Lines().mid(0, 2),
                QStringList({Prefix(0) + "Загрузка прошивки: Файл " + shown + " не найден",
                             Prefix(0) + "Ошибка загрузки прошивки"}));
    }
    ASSERT_TRUE(WaitForScan());
    ASSERT_TRUE(WaitForFlashes());
    const std::optional<Tracker> dev = Record(kSerial);
    ASSERT_NE(dev, std::nullopt);
    // Without a loaded image the flash still runs and ends with error 1 instead of writing the
    // built-in image.
    EXPECT_EQ(Status(dev), c.Opens ? QStringLiteral("Обновление прошивки завершено успешно")
                                   : QStringLiteral("Ошибка 1 при обновлении прошивки"));
    // The window is dropped each round so that the next case starts fresh on an emulator reset.
    form.reset();
  }
}

// A firmware file named by a relative path is remembered by its absolute path, so that a start
// from another directory finds it again.
TEST_F(CommandLineTest, ALoadedFileIsRememberedByItsAbsolutePath) {
  const QString absolute = dir.filePath(QStringLiteral("fw.eraw"));
  const QString elsewhere = dir.filePath(QStringLiteral("folder.eraw"));
  // Two passes: the relative name given on the command line, and "./fw.eraw" typed into the box
  // and then loaded with the button.
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "typed into the box" : "on the command line");
    // Each pass removes the settings file, so whatever LastFile is read later can only have been
    // written by this pass.
    QFile::remove(dir.filePath(QStringLiteral("ZTDEZezazo.ini")));
    QDir::setCurrent(dir.path());
    if (typed) {
      Open({QStringLiteral("externfirmware")});
      FileBox()->setEditText(QStringLiteral("./fw.eraw"));
      Control<QPushButton>("btnFwLoad")->click();
    } else {
      Open({QStringLiteral("fw.eraw")});
    }
    EXPECT_EQ(FileBox()->currentText(), absolute);
    form.reset();  // saves the settings

    QFile ini(dir.filePath(QStringLiteral("ZTDEZezazo.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ini.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("LastFile=") + absolute)) << text.toStdString();
    // Both LastFile and the 0= entry must hold the absolute path, not the relative text that was
    // given.
    EXPECT_TRUE(text.contains(QStringLiteral("0=") + absolute)) << text.toStdString();
    ini.close();

    // From inside folder.eraw a relative name would no longer resolve, so a successful load there
    // proves the absolute path was stored.
    QDir::setCurrent(elsewhere);
    Open({QStringLiteral("externfirmware")});
    EXPECT_EQ(Lines().value(0), Prefix(0) + "Загружена прошивка из файла \"" + absolute + "\"");
    form.reset();
  }
}
