// The daily log file: name, stamp, code page, line ends, a new file each day, failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <future>

#include "station/LogFile.h"

namespace {

QDateTime At(int y, int mo, int d, int h, int mi, int s, int ms) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  // A clock that returns `times` one after the other.
  void UseClock(std::vector<QDateTime> times) {
    auto next = std::make_shared<size_t>(0);
    log.SetClock([times, next] { return times.at(std::min((*next)++, times.size() - 1)); });
  }

  QTemporaryDir dir;
  LogFile log;
};

TEST_F(LogFileTest, LinesAreStampedWindows1251BytesWithCrLf) {
  UseClock({At(2024, 3, 5, 7, 8, 9, 12), At(2024, 3, 5, 17, 0, 0, 999)});
  // Cyrillic letters, the euro sign and the numero sign exist in the code page; the check mark
  // and the emoji do not.
  ASSERT_TRUE(log.Write(dir.path(), QStringLiteral("Прибор    1234\tЁё € №")));
  ASSERT_TRUE(log.Write(dir.path(), QStringLiteral("✓ \U0001F600 end")));

  const QByteArray expected =
      "[05.03.2024 07:08:09.012]\t"
      "\xCF\xF0\xE8\xE1\xEE\xF0    1234\t\xA8\xB8 \x88 \xB9\r\n"
      "[05.03.2024 17:00:00.999]\t? ? end\r\n";
  EXPECT_EQ(ReadAll(dir.filePath("Logs/20240305.log")), expected);
}

TEST_F(LogFileTest, LinesOnEitherSideOfMidnightGoToTwoFiles) {
  // Each line takes its file's date and its stamp from one reading of the clock.
  UseClock({At(2023, 12, 31, 23, 59, 59, 999), At(2024, 1, 1, 0, 0, 0, 0)});
  ASSERT_TRUE(log.Write(dir.path(), QStringLiteral("old")));
  ASSERT_TRUE(log.Write(dir.path(), QStringLiteral("new")));
  EXPECT_EQ(ReadAll(dir.filePath("Logs/20231231.log")), "[31.12.2023 23:59:59.999]\told\r\n");
  EXPECT_EQ(ReadAll(dir.filePath("Logs/20240101.log")), "[01.01.2024 00:00:00.000]\tnew\r\n");
}

// A worker's line is written a little after it happened: it keeps its own moment, date and
// stamp alike.
TEST_F(LogFileTest, ALineThatTellsWhenItHappenedIsStampedAndFiledByThatMoment) {
  const QDateTime happened = At(2023, 12, 31, 23, 59, 59, 999);
  const std::chrono::system_clock::time_point when{
      std::chrono::milliseconds(happened.toMSecsSinceEpoch())};
  ASSERT_TRUE(log.Write(dir.path(), QStringLiteral("late"), when));
  EXPECT_EQ(ReadAll(dir.filePath("Logs/20231231.log")), "[31.12.2023 23:59:59.999]\tlate\r\n");
}

TEST_F(LogFileTest, MissingDirectoriesAreCreatedAndOldContentsKept) {
  UseClock({At(2024, 6, 1, 12, 0, 0, 0)});
  const QString exeDir = dir.filePath("deep/er");
  QDir().mkpath(exeDir + "/Logs");
  QFile earlier(exeDir + "/Logs/20240601.log");
  ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
  earlier.write("earlier\r\n");
  earlier.close();

  ASSERT_TRUE(log.Write(exeDir, QStringLiteral("x")));
  EXPECT_EQ(ReadAll(earlier.fileName()), "earlier\r\n[01.06.2024 12:00:00.000]\tx\r\n");

  const QString fresh = dir.filePath("a/b/c");
  ASSERT_TRUE(log.Write(fresh, QStringLiteral("y")));
  EXPECT_EQ(ReadAll(fresh + "/Logs/20240601.log"), "[01.06.2024 12:00:00.000]\ty\r\n");
}

TEST_F(LogFileTest, OtherProgramsMayReadAndDeleteTheFileWhileLinesAreAdded) {
  UseClock({At(2024, 6, 1, 12, 0, 0, 0)});
  ASSERT_TRUE(log.Write(dir.path(), QStringLiteral("one")));
  const QString path = dir.filePath("Logs/20240601.log");

  QFile reader(path);  // held open for reading throughout, as a viewer would
  ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
  EXPECT_EQ(reader.readAll(), "[01.06.2024 12:00:00.000]\tone\r\n");
  ASSERT_TRUE(log.Write(dir.path(), QStringLiteral("two")));
  EXPECT_EQ(reader.readAll(), "[01.06.2024 12:00:00.000]\ttwo\r\n");

  // Deleted while the reader still holds it: the next line starts a new file.
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(log.Write(dir.path(), QStringLiteral("three")));
  EXPECT_EQ(ReadAll(path), "[01.06.2024 12:00:00.000]\tthree\r\n");
}

TEST_F(LogFileTest, AnUnusableLogsPathFailsQuietly) {
  QFile blocker(dir.filePath("Logs"));  // a regular file where the directory should be
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_FALSE(log.Write(dir.path(), QStringLiteral("lost")));
  EXPECT_FALSE(log.Write(dir.filePath("Logs/below"), QStringLiteral("lost")));
  EXPECT_TRUE(QFileInfo(blocker.fileName()).isFile());
}

// A FIFO where the day's file goes (or any other thing that is not a file) would hold the open,
// and with it the window or the station, until a reader came: the line is refused at once.
TEST_F(LogFileTest, AFifoAtTheDaysFileIsRefusedWithoutWaitingForAReader) {
  UseClock({At(2024, 6, 1, 12, 0, 0, 0)});
  ASSERT_TRUE(QDir(dir.path()).mkdir("Logs"));
  const QByteArray fifo = QFile::encodeName(dir.filePath("Logs/20240601.log"));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  auto written = std::async(std::launch::async,
                            [this] { return log.Write(dir.path(), QStringLiteral("held?")); });
  const bool returned = written.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!returned) {
    // Let the blocked open go, so that the test can end and say what it saw.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    written.wait();
    ::close(reader);
  }
  ASSERT_TRUE(returned) << "the write waited for a reader of the FIFO";
  EXPECT_FALSE(written.get());
}

// A disk that fills up takes part of a line: the file is cut back to where the last whole line
// ended, so the next line, once there is room, is not glued to half of this one.
TEST_F(LogFileTest, ALineThatDoesNotFitLeavesNoHalfLine) {
  UseClock({At(2024, 6, 1, 12, 0, 0, 0)});
  ASSERT_TRUE(log.Write(dir.path(), QStringLiteral("first")));
  const QString path = dir.filePath("Logs/20240601.log");
  const QByteArray before = ReadAll(path);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file may grow by 10 bytes more: the line is taken short.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(before.size() + 10),
                       static_cast<rlim_t>(before.size() + 10)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(log.Write(dir.path(), QStringLiteral("a line longer than ten bytes")) ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the short write was not refused";
  EXPECT_EQ(ReadAll(path), before);
  ASSERT_TRUE(log.Write(dir.path(), QStringLiteral("next")));
  EXPECT_EQ(ReadAll(path), before + "[01.06.2024 12:00:00.000]\tnext\r\n");
}

}  // namespace
