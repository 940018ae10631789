// An image that ztflash cannot write: the command ends before any tracker is touched, says in
// English which check the image failed, and writes the window's own lines of the failed load to
// the day's log file.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <optional>

#include "ZtflashKit.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FirmwareImageWriter.h"
#include "tests/support/FlashFacts.h"

namespace {

constexpr char kLoadFailedLine[] = "Ошибка загрузки прошивки";
constexpr char kBadSizeLine[] = "Не верный размер файла прошивки";
constexpr char kBadChecksumLine[] = "Ошибка контрольной суммы файла прошивки";

// Offsets of the image format: the version text's length, and the text after the fixed header.
constexpr size_t kVersionLengthAt = 6;
constexpr size_t kVersionTextAt = 8;
constexpr char kSmallImageVersion[] = "ZTQM-9.20";

std::vector<uint8_t> SmallImage() {
  return BuildFirmwareImage(kSmallImageVersion, std::string("01.02.2023 03:04:05"),
                            std::vector<uint8_t>(1024, 0x5A));
}

// A 16-bit length field set to its largest value, the checksum made right again.
std::vector<uint8_t> WithLongestField(std::vector<uint8_t> image, size_t at) {
  image[at] = image[at + 1] = 0xFF;
  SealFirmwareImage(image);
  return image;
}

}  // namespace

class ZtflashImageTest : public ZtflashTest {
 protected:
  QString File(const QString& name, const std::vector<uint8_t>& bytes) {
    QFile file(Path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return file.fileName();
  }
};

TEST_F(ZtflashImageTest, EachFailedCheckIsNamedInEnglishAndTheLoadIsLoggedInRussian) {
  QFile builtinFile(QStringLiteral(ZT_BUILTIN_IMAGE_FILE));
  ASSERT_TRUE(builtinFile.open(QIODevice::ReadOnly));
  const QByteArray builtinBytes = builtinFile.readAll();
  const std::vector<uint8_t> builtin(builtinBytes.begin(), builtinBytes.end());
  std::vector<uint8_t> badChecksum = builtin;
  badChecksum[kVersionTextAt + 1] ^= 0x01;
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("a-directory.eraw")));
  const QString dump = Path(QStringLiteral("dump.bin"));
  Bench(R"([{"driver": "qm", "serial": "3301", "flash_dump": ")" + dump.toStdString() + "\"}]");

  const struct {
    const char* name;
    QString path;
    const char* said;      // in the message on stderr
    QStringList logLines;  // the window's lines of the load, in order, in the log file
  } cases[] = {
      {"shorter than the header",
       File("header.eraw", {builtin.begin(), builtin.begin() + 5}),
       "the file is shorter than an image's header",
       {kLoadFailedLine}},
      {"length",
       File("cut.eraw", {builtin.begin(), builtin.end() - 100}),
       "the length in its header is not the file's length",
       {kBadSizeLine, kLoadFailedLine}},
      {"checksum",
       File("checksum.eraw", badChecksum),
       "the checksum in its header does not match",
       {kBadChecksumLine, kLoadFailedLine}},
      {"version text past the end",
       File("version-length.eraw", WithLongestField(SmallImage(), kVersionLengthAt)),
       "the version text reaches past the end of the file",
       {kLoadFailedLine}},
      {"version text",
       File("version.eraw", BuildFirmwareImage("ZTQM", std::nullopt, {1, 2, 3})),
       "the version text is not a version",
       {kLoadFailedLine}},
      {"build date past the end",
       File("date-length.eraw",
            WithLongestField(SmallImage(), kVersionTextAt + sizeof kSmallImageVersion - 1)),
       "the build date reaches past the end of the file",
       {kLoadFailedLine}},
      {"block size",
       File("body.eraw", BuildFirmwareImage("ZTQM-9.20", std::nullopt,
                                            std::vector<uint8_t>(kMaxFirmwareBlockBytes + 4, 0))),
       "the body is larger than a block may be (2097152 bytes)",
       {kLoadFailedLine}},
      {"longer than any image",
       File("huge.eraw", std::vector<uint8_t>(kLargestImageBytes + 1, 0)),
       "the file is longer than any image can be",
       {kBadSizeLine, kLoadFailedLine}},
      {"empty", File("empty.eraw", {}), "the file is empty", {kLoadFailedLine}},
      {"a directory",
       Path("a-directory.eraw"),
       "not a regular file",
       {"Загрузка прошивки: Файл " + Path("a-directory.eraw") + " не найден", kLoadFailedLine}},
      {"missing",
       Path("none.eraw"),
       "no such file",
       {"Загрузка прошивки: Файл " + Path("none.eraw") + " не найден", kLoadFailedLine}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString logs = Path(QStringLiteral("logs%1").arg(&c - cases));
    const RunOutput run = Run({"flash", "--image", c.path, "--log-dir", logs});
    EXPECT_EQ(run.Exit, 2);
    EXPECT_TRUE(run.Err.contains(c.said)) << run.Err.toStdString();
    // English only: the paths here are ASCII.
    EXPECT_TRUE(std::all_of(run.Err.begin(), run.Err.end(), [](char b) {
      return static_cast<unsigned char>(b) < 0x80;
    })) << run.Err.toStdString();
    QStringList logged;
    for (const QString& line : DayLog(logs).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
      logged.append(line.section(u'\t', 2, -1));  // after the time stamp and the device prefix
    }
    EXPECT_EQ(logged.join(u'\n').toStdString(), c.logLines.join(u'\n').toStdString());
  }
  EXPECT_FALSE(QFile::exists(dump)) << "a tracker was flashed";
}

// Stations name their folders in the operator's language: an image under a Cyrillic path
// reaches the program whole (UTF-8 bytes on Linux, UTF-16 on Windows), loads, and is what the
// tracker's flash then holds.
TEST_F(ZtflashImageTest, AnImageUnderACyrillicPathLoadsAndIsFlashed) {
  const std::vector<uint8_t> body(1024, 0x5A);
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Прошивки/образ")));
  const QString image =
      File(QStringLiteral("Прошивки/образ/трекер.eraw"),
           BuildFirmwareImage(kSmallImageVersion, std::string("01.02.2023 03:04:05"), body));
  const QString dump = Path(QStringLiteral("dump.bin"));
  Bench(R"([{"driver": "qm", "serial": "3401", "flash_dump": ")" + dump.toStdString() + "\"}]");
  const QString report = Path(QStringLiteral("r.csv"));
  const RunOutput run = Run({"flash", "--image", image, "--report", report});
  EXPECT_EQ(run.Exit, 0) << run.Out.toStdString() << run.Err.toStdString();
  const auto rows = ReportRows(report, nullptr);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("image_version"), kSmallImageVersion);
  EXPECT_EQ(rows[0].at("result"), "flashed");

  QFile flash(dump);
  ASSERT_TRUE(flash.open(QIODevice::ReadOnly));
  const QByteArray held = flash.readAll();
  EXPECT_TRUE(std::vector<uint8_t>(held.begin(), held.end()) ==
              flashfacts::FlashAfterRun(flashfacts::kCpu512K, body));
}

// A line pins the image it was given by its SHA-256: an image whose body differs by one byte
// passes the format's checksum (for a body of 64 KiB or more it covers the header alone), so
// only the hash tells the two apart. A differing image ends the command before any tracker is
// touched; the right one (a small one here, to flash quickly), its hash in either letter case,
// is flashed and reported under that hash.
TEST_F(ZtflashImageTest, ImageSha256RefusesAnyOtherImageBeforeATrackerIsTouched) {
  std::vector<uint8_t> body(64 * 1024, 0x5A);
  const std::vector<uint8_t> given = BuildFirmwareImage(kSmallImageVersion, std::nullopt, body);
  body[body.size() / 2] ^= 0x01;
  const std::vector<uint8_t> flipped = BuildFirmwareImage(kSmallImageVersion, std::nullopt, body);
  ASSERT_EQ(given.size(), flipped.size());
  ASSERT_TRUE(std::equal(given.begin(), given.begin() + 8, flipped.begin()))
      << "the checksum does cover the body";
  const auto sha = [](const std::vector<uint8_t>& bytes) {
    return QCryptographicHash::hash(
               QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
               QCryptographicHash::Sha256)
        .toHex();
  };
  const QString givenSha = QString::fromLatin1(sha(given));
  const QString dump = Path(QStringLiteral("dump.bin"));
  Bench(R"([{"driver": "qm", "serial": "3501", "flash_dump": ")" + dump.toStdString() + "\"}]");

  const QString report = Path(QStringLiteral("r.csv"));
  RunOutput run = Run({"flash", "--image", File(QStringLiteral("flipped.eraw"), flipped),
                       "--image-sha256", givenSha, "--report", report});
  EXPECT_EQ(run.Exit, 2);
  EXPECT_TRUE(run.Err.contains("SHA-256 " + sha(flipped))) << run.Err.toStdString();
  EXPECT_TRUE(run.Err.contains(givenSha.toLatin1())) << run.Err.toStdString();
  EXPECT_FALSE(QFile::exists(dump)) << "a tracker was flashed";
  EXPECT_FALSE(QFile::exists(report)) << "the report was begun";

  for (const char* bad : {"12ab", "zz", ""}) {
    run = Run({"flash", "--image-sha256", QString::fromLatin1(bad)});
    EXPECT_EQ(run.Exit, 2) << bad;
    EXPECT_TRUE(run.Err.contains("--image-sha256")) << run.Err.toStdString();
  }
  EXPECT_FALSE(QFile::exists(dump)) << "a tracker was flashed";

  const std::vector<uint8_t> small = SmallImage();
  const QString smallSha = QString::fromLatin1(sha(small));
  run = Run({"flash", "--image", File(QStringLiteral("small.eraw"), small), "--image-sha256",
             smallSha.toUpper(), "--report", report});
  EXPECT_EQ(run.Exit, 0) << run.Out.toStdString() << run.Err.toStdString();
  const auto rows = ReportRows(report, nullptr);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("image_sha256"), smallSha.toStdString());
  EXPECT_EQ(rows[0].at("result"), "flashed");
}
