// External-file mode reads the image named in the file box afresh for every flash: a file
// replaced between two flashes gives the second flash the new image, a file that cannot be read
// fails the flash, and a good load after a failed one brings flashing back.
#include <QComboBox>
#include <QFile>

#include "tests/support/WindowFixture.h"

namespace {

// An image of `bytes` of body under version ZTQM-9.20 (which the bench's trackers accept).
std::vector<uint8_t> Body(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> body(bytes);
  for (size_t i = 0; i < bytes; ++i) body[i] = static_cast<uint8_t>(seed + i * 5 + (i >> 9));
  return body;
}

bool WriteImage(const QString& path, const std::vector<uint8_t>& body) {
  const std::vector<uint8_t> image = BuildFirmwareImage("ZTQM-9.20", std::nullopt, body);
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         file.write(reinterpret_cast<const char*>(image.data()),
                    static_cast<qint64>(image.size())) == static_cast<qint64>(image.size());
}

const QString kFlashed = QStringLiteral("Обновление прошивки завершено успешно");
const QString kLoadFailed = QStringLiteral("Ошибка 1 при обновлении прошивки");

}  // namespace

TEST_F(WindowTest, EveryFlashReadsTheImageFileAfresh) {
  const int id = Plug(ztemu::Driver::Ftdi, "6500");
  const QString path = dir.filePath(QStringLiteral("fw.eraw"));
  const std::vector<uint8_t> first = Body(0x1000, 1);   // sector 10
  const std::vector<uint8_t> second = Body(0x2000, 2);  // sectors 10 and 11
  const std::vector<uint8_t> third = Body(0x1000, 3);   // sector 10 again
  ASSERT_TRUE(WriteImage(path, first));
  Open({path});
  ASSERT_TRUE(WaitForScan());
  const std::optional<Tracker> dev = Record(6500);
  ASSERT_NE(dev, std::nullopt);
  const auto flash = [&] {
    FlashButton(dev)->click();
    return WaitForFlashes();
  };

  ASSERT_TRUE(flash());
  EXPECT_EQ(Status(dev), kFlashed);
  EXPECT_TRUE(ztemu::ReadFlash(id) == flashfacts::FlashAfterRun(flashfacts::kCpu512K, first));

  // Replaced on disk, not loaded again by hand: the next flash writes the new file.
  ASSERT_TRUE(WriteImage(path, second));
  ASSERT_TRUE(flash());
  EXPECT_EQ(Status(dev), kFlashed);
  const std::vector<uint8_t> afterSecond = flashfacts::FlashAfterRun(flashfacts::kCpu512K, second);
  EXPECT_TRUE(ztemu::ReadFlash(id) == afterSecond) << "the flash wrote the file as it was before";

  // Gone: the load fails, and so does the flash, which writes nothing.
  ASSERT_TRUE(QFile::remove(path));
  Control<QPushButton>("btnFwLoad")->click();
  EXPECT_TRUE(Lines().contains(Prefix(0) + "Ошибка загрузки прошивки"));
  ASSERT_TRUE(flash());
  EXPECT_EQ(Status(dev), kLoadFailed);
  EXPECT_TRUE(ztemu::ReadFlash(id) == afterSecond);

  // A good file loaded by hand: flashing works again, with that file.
  ASSERT_TRUE(WriteImage(path, third));
  const qsizetype before = Lines().size();
  Control<QPushButton>("btnFwLoad")->click();
  EXPECT_EQ(Lines().mid(before).value(0),
            Prefix(0) + "Загружена прошивка из файла \"" + path + "\"");
  ASSERT_TRUE(flash());
  EXPECT_EQ(Status(dev), kFlashed);
  std::vector<uint8_t> expected = afterSecond;  // sector 11 keeps the second image's bytes
  std::copy(third.begin(), third.end(), expected.begin() + 0xA000);  // where a body lands
  EXPECT_TRUE(ztemu::ReadFlash(id) == expected);
  EXPECT_EQ(ztemu::Breaches(id), 0);
}
