// External-file mode: choosing and loading image files, the recent-file list, and files that
// cannot be loaded.
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "firmware/FirmwareImageWriter.h"
#include "tests/support/WindowFixture.h"

using ztemu::Driver;

namespace {

// Gives true only when the file opens and every byte is written. An empty vector writes zero
// bytes, which matches its size of zero, so it leaves an empty file and still gives true.
bool WriteFile(const QString& path, const std::vector<uint8_t>& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  return file.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

// An image whose body is just over the block limit, with a valid header.
std::vector<uint8_t> OversizeImage() {
  // No build date is given. The tests below expect only the general error line for this image, so
  // the header passes the load's checks and the body size alone refuses it.
  return BuildFirmwareImage("ZTQM-9.20", std::nullopt,
                            std::vector<uint8_t>(kMaxFirmwareBlockBytes + 4, 0x5A));
}

}  // namespace

// Each test gets the program image from ProgramImage, plus helpers that write files into the
// fixture's directory and drive the file box the way a user would.
class FirmwareFileTest : public WindowTest {
 protected:
  // The base SetUp runs first because the fixture's directory and window support come from it. The
  // ASSERT stops a test whose image is empty, since later code changes byte 9 and copies the
  // image.
  void SetUp() override {
    WindowTest::SetUp();
    image = ProgramImage();
    ASSERT_FALSE(image.empty());
  }
  // A failed write is recorded but the path is still returned, so that case goes on and fails on
  // the lines it logs.
  QString File(const char* name, const std::vector<uint8_t>& bytes) {
    const QString path = dir.filePath(QString::fromUtf8(name));
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
  }
  // Loads what the file box names, as "Прочитать" does; returns the lines it logged.
  QStringList Load(const QString& path) {
    // The count taken before the load makes the returned list hold only the lines this load added.
    const int before = static_cast<int>(Lines().size());
    FileBox()->setEditText(path);
    Control<QPushButton>("btnFwLoad")->click();
    return Lines().mid(before);
  }
  // Items come in combo order from index 0, so the newest path is first, as {upper, lower} below
  // expects.
  QStringList Entries() const {
    QStringList entries;
    for (int i = 0; i < FileBox()->count(); ++i) entries << FileBox()->itemText(i);
    return entries;
  }

  std::vector<uint8_t> image;
};

TEST_F(FirmwareFileTest, ChosenFileLoadsAtOnceAndTheListKeepsOneEntryPerExactPath) {
  const QString lower = File("fw.eraw", image);
  // The path differs from `lower` only in letter case. The list keeps one entry per exact path, so
  // both appear. The date "1.2.2023 3:04:05" is shown as "01-02-2023 03:04:05".
  const QString upper = File("FW.eraw", BuildFirmwareImage("ZTQM-9.21", "1.2.2023 3:04:05", {1}));
  Open({QStringLiteral("externfirmware")});
  ASSERT_TRUE(Entries().isEmpty());

  // Plays the user: picks the file in the dialog once it is up.
  QStringList filters;
  QTimer chooser;
  // The click below opens a modal dialog and blocks in its event loop, so this timer fires inside
  // that loop. Every 20 ms it checks whether the dialog is up and its name box holds the path. It
  // accepts only once the dialog reports exactly {lower} as selected.
  QObject::connect(&chooser, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    filters = dialog->nameFilters();
    // Types the path into the dialog's file name box, as a user may.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) return;
    name->setText(lower);
    if (dialog->selectedFiles() != QStringList({lower})) return;
    QMetaObject::invokeMethod(dialog, "done", Q_ARG(int, QDialog::Accepted));
  });
  chooser.start(20);
  Control<QPushButton>("btnFwOpen")->click();
  // The click returns only after the dialog is closed, so the timer can stop here.
  chooser.stop();

  EXPECT_EQ(filters,
            QStringList({"Encode Raw binary (*.eraw)", "Raw binary (*.raw)", "Any files (*)"}));
  EXPECT_EQ(FileBox()->currentText(), lower);
  const QStringList loaded = {Prefix(0) + "Загружена прошивка из файла \"" + lower + "\"",
                              Prefix(0) + "Версия прошивки \"ZTQM-9.15\"",
                              Prefix(0) + "Дата компиляции \"14-03-2024 10:30:00\""};
  // A result of 0 or more means the three lines appear one after another, in this order.
  EXPECT_GE(FindRun(loaded), 0) << Lines().join(u'\n').toStdString();
  EXPECT_EQ(Control<QLabel>("lblFileVer")->text(), "ZTQM-9.15");
  EXPECT_EQ(Control<QLabel>("lblFirmwDate")->text(), "14-03-2024 10:30:00");
  EXPECT_EQ(Entries(), QStringList({lower}));

  // Loading the same path again must not add a second entry.
  Load(lower);
  EXPECT_EQ(Entries(), QStringList({lower}));

  const QStringList upperLines = Load(upper);
  EXPECT_EQ(upperLines.value(0), Prefix(0) + "Загружена прошивка из файла \"" + upper + "\"");
  EXPECT_EQ(Entries(), QStringList({upper, lower}));
  EXPECT_EQ(FileBox()->currentText(), upper);
  EXPECT_EQ(Control<QLabel>("lblFileVer")->text(), "ZTQM-9.21");
  EXPECT_EQ(Control<QLabel>("lblFirmwDate")->text(), "01-02-2023 03:04:05");
}

TEST_F(FirmwareFileTest, FileThatCannotBeLoadedGivesItsLinesAndChangesNothingElse) {
  const QString good = File("good.eraw", image);
  std::vector<uint8_t> badHeader = image;
  // Changing this single byte makes the load report a checksum error.
  badHeader[9] ^= 0x01;  // a byte of the version text
  std::vector<uint8_t> longer = image;
  longer.push_back(0);
  const QString fifo = dir.filePath(QStringLiteral("pipe.eraw"));
  // A named pipe is created, and the test stops if that fails. For this path only the general line
  // is expected.
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const QString missing = dir.filePath(QStringLiteral("missing.eraw"));

  const QString general = Prefix(0) + "Ошибка загрузки прошивки";
  const struct {
    const char* Name;
    QString Path;
    QStringList Lines;
  } cases[] = {
      {"checksum",
       File("header.eraw", badHeader),
       {Prefix(0) + "Ошибка контрольной суммы файла прошивки", general}},
      {"size",
       File("longer.eraw", longer),
       {Prefix(0) + "Не верный размер файла прошивки", general}},
      {"missing",
       missing,
       {Prefix(0) + "Загрузка прошивки: Файл " + missing + " не найден", general}},
      {"directory",
       dir.path(),
       {Prefix(0) + "Загрузка прошивки: Файл " + dir.path() + " не найден", general}},
      {"fifo", fifo, {general}},
      {"empty", File("empty.eraw", {}), {general}},
      {"body over the block limit", File("oversize.eraw", OversizeImage()), {general}},
      // Refused by its size before it is read: no image this long can pass the checks.
      {"file beyond the largest image",
       File("huge.eraw", BuildFirmwareImage("ZTQM-9.20", std::nullopt,
                                            std::vector<uint8_t>(kLargestImageBytes, 0x5A))),
       {Prefix(0) + "Не верный размер файла прошивки", general}},
  };

  Open({QStringLiteral("externfirmware")});
  ASSERT_EQ(Load(good).value(0), Prefix(0) + "Загружена прошивка из файла \"" + good + "\"");
  // For every case, the labels and the list must still show the good file loaded before, and each
  // new line must be red.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const int before = static_cast<int>(Lines().size());
    EXPECT_EQ(Load(c.Path), c.Lines);
    for (int i = before; i < Lines().size(); ++i) EXPECT_EQ(LineColour(i), kRed);
    EXPECT_EQ(Control<QLabel>("lblFileVer")->text(), "ZTQM-9.15");
    EXPECT_EQ(Control<QLabel>("lblFirmwDate")->text(), "14-03-2024 10:30:00");
    EXPECT_EQ(Entries(), QStringList({good}));
  }
}

TEST_F(FirmwareFileTest, FlashWhoseImageBodyIsOverTheLimitEndsAsAFailedLoad) {
  const QString oversize = File("oversize.eraw", OversizeImage());
  const int id = Plug(Driver::Ftdi, "9001");
  Open({QStringLiteral("externfirmware")});
  ASSERT_TRUE(WaitForScan());
  const std::optional<Tracker> dev = Record(9001);
  ASSERT_NE(dev, std::nullopt);

  // The load button is never pressed: the flash reads the path that the file box names, fails with
  // load error 1, and no erase or write request reaches the tracker.
  FileBox()->setEditText(oversize);
  FlashButton(dev)->click();
  ASSERT_TRUE(WaitForFlashes());
  EXPECT_EQ(Status(dev), "Ошибка 1 при обновлении прошивки");
  EXPECT_EQ(StatusColour(dev), kRed);
  EXPECT_TRUE(DeviceLines(9001).last().contains("Ошибка 1 при прошивке"));
  EXPECT_TRUE(Lines().contains(Prefix(0) + "Ошибка загрузки прошивки"));
  for (const ztemu::RequestRecord& r : ztemu::Requests(id))
    EXPECT_FALSE(!r.IsText && (r.Code == 1 || r.Code == 2 || r.Code == 6 || r.Code == 7))
        << "the device was erased or written";
}
