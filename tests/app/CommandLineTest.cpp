// The command line: the switch and firmware-file arguments that select external-file mode, and
// what start-up then loads and shows.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>

#include "WindowFixture.h"

namespace {

struct TArgsCase {
  const char* Name;
  QStringList Args;  // "{dir}" stands for the test's directory
  bool Extern;
  QString Box;  // text of the file box after construction
};

void PrintTo(const TArgsCase& c, std::ostream* os) {
  *os << c.Name;
}

const TArgsCase kArgsCases[] = {
    {"switch", {"externfirmware"}, true, ""},
    {"switch in capitals after a minus", {"-EXTERNFIRMWARE"}, true, ""},
    {"switch after a slash", {"/ExternFirmware"}, true, ""},
    {"only one leading character is dropped", {"--externfirmware"}, false, ""},
    {"absolute path, extension in capitals", {"{dir}/Mixed.ERAW"}, true, "{dir}/Mixed.ERAW"},
    {"path after a minus", {"-{dir}/fw.eraw"}, true, "{dir}/fw.eraw"},
    {"relative path after a slash", {"/Mixed.ERAW"}, true, "Mixed.ERAW"},
    {"file that does not exist", {"{dir}/missing.eraw"}, false, ""},
    {"raw file", {"{dir}/plain.raw"}, false, ""},
    {"directory", {"{dir}/folder.eraw"}, false, ""},
    {"empty argument and lone slash", {"", "/"}, false, ""},
    {"last file wins", {"{dir}/fw.eraw", "{dir}/Mixed.ERAW"}, true, "{dir}/Mixed.ERAW"},
    {"later arguments that name no file change nothing",
     {"{dir}/fw.eraw", "other", "{dir}/missing.eraw"},
     true,
     "{dir}/fw.eraw"},
};

}  // namespace

class CommandLineTest : public WindowTest, public ::testing::WithParamInterface<TArgsCase> {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    const std::vector<uint8_t> image = BuiltinImage();
    ASSERT_FALSE(image.empty());
    for (const char* name : {"fw.eraw", "Mixed.ERAW", "plain.raw"}) {
      QFile file(dir.filePath(QString::fromLatin1(name)));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.eraw")));
    previousDir = QDir::currentPath();
    QDir::setCurrent(dir.path());
  }
  void TearDown() override {
    QDir::setCurrent(previousDir);
    WindowTest::TearDown();
  }
  QString Expand(QString text) const { return text.replace(QStringLiteral("{dir}"), dir.path()); }

  QString previousDir;
};

TEST_P(CommandLineTest, SelectsTheImageSourceAndShowsTheFileControlsOnlyForFiles) {
  const TArgsCase& c = GetParam();
  QStringList args;
  for (const QString& arg : c.Args) args << Expand(arg);

  form = std::make_unique<TMainForm>(args);
  EXPECT_EQ(form->ExternFirmware, c.Extern);
  EXPECT_EQ(form->edFWFile->currentText(), Expand(c.Box));

  form->ExeDirPreset = dir.path() + u'/';
  form->show();
  EXPECT_EQ(form->edFWFile->isVisible(), c.Extern);
  EXPECT_EQ(form->btnFwOpen->isVisible(), c.Extern);
  EXPECT_EQ(form->btnFwLoad->isVisible(), c.Extern);
  EXPECT_TRUE(form->Label1->isVisible());
  QString loaded;
  if (!c.Extern) {
    loaded = Prefix(0) + "Загружена прошивка из ресурсов";
    EXPECT_TRUE(form->edFWFile->currentText().isEmpty());
  } else if (!c.Box.isEmpty()) {
    loaded = Prefix(0) + "Загружена прошивка из файла \"" + Expand(c.Box) + "\"";
  } else {
    loaded = Prefix(0) + "Загрузка прошивки: Файл  не найден";
  }
  EXPECT_EQ(Lines().value(0), loaded);
}

INSTANTIATE_TEST_SUITE_P(Args, CommandLineTest, ::testing::ValuesIn(kArgsCases),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_F(CommandLineTest, SwitchTakesTheLastFileFromTheSettingsButAFileArgumentWins) {
  const QString last = dir.filePath(QStringLiteral("fw.eraw"));
  QFile ini(dir.filePath(QStringLiteral("ZTDEZezazo.ini")));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(("[COMMON]\r\nLastFile=" + last + "\r\n").toUtf8());
  ini.close();

  Open({QStringLiteral("-EXTERNFIRMWARE")});
  EXPECT_EQ(form->edFWFile->currentText(), last);
  EXPECT_EQ(Lines().value(0), Prefix(0) + "Загружена прошивка из файла \"" + last + "\"");
  form.reset();  // writes LastFile back unchanged

  const QString given = dir.filePath(QStringLiteral("Mixed.ERAW"));
  Open({given});
  EXPECT_EQ(form->edFWFile->currentText(), given);
  EXPECT_EQ(Lines().value(0), Prefix(0) + "Загружена прошивка из файла \"" + given + "\"");
}
