// Closing the window while devices are being flashed.
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProgressBar>
#include <QRegularExpression>

#include "protocol/Packet.h"
#include "tests/support/WindowFixture.h"

using ztemu::Driver;

TEST_F(WindowTest, ClosingWhileEightDevicesFlashStopsThemAndSavesTheSettings) {
  std::vector<int> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(Plug(Driver::Ftdi, std::to_string(1000 + i)));
    ids.push_back(Plug(Driver::Qm, std::to_string(2000 + i)));
  }
  Open({}, /*autoFlash=*/true);
  Control<QCheckBox>("cbWritelogToFile")->setChecked(true);
  ASSERT_TRUE(WaitForScan(30000));
  ASSERT_EQ(form->Poller.Devices().size(), 8u) << Lines().join(u'\n').toStdString();
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const Tracker& dev : form->Poller.Devices())
          if (PanelControl<QProgressBar>(dev, "barProgress")->value() < 2) return false;
        return true;
      },
      60000));
  ASSERT_TRUE(Flashing());

  QElapsedTimer clock;
  clock.start();
  form->close();
  EXPECT_LT(clock.elapsed(), 20000);
  EXPECT_TRUE(form->Poller.Devices().empty());
  EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("ZTDEZezazo.ini"))));
  ServeEventsFor(100);  // the end-of-run notifications of the stopped threads find nothing to do

  // Every run was stopped between sectors and ended its session with the device.
  for (int id : ids) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(ztemu::IsOpen(id));
    const std::vector<ztemu::RequestRecord> requests = ztemu::Requests(id);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().Code, FINISH_FAIL);
    EXPECT_EQ(ztemu::Breaches(id), 0);
  }

  // Each run's end is said before the window goes: the last line of each tracker, in the pane
  // and in the daily file, is its stop.
  const QRegularExpression stopped(R"(\(\s*\d+\)Ошибка 11 при прошивке\. Последний код ответа )"
                                   R"(прибора \d+$)");
  QDir logs(dir.filePath(QStringLiteral("Logs")));
  const QStringList files = logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
  ASSERT_FALSE(files.isEmpty());
  QString fileText;
  for (const QString& name : files) {
    QFile file(logs.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    fileText += QString::fromLatin1(file.readAll());  // only the serials and digits are read
  }
  for (int i = 0; i < 4; ++i) {
    for (const int32_t serial : {1000 + i, 2000 + i}) {
      SCOPED_TRACE(serial);
      const QStringList lines = DeviceLines(serial);
      ASSERT_FALSE(lines.isEmpty());
      EXPECT_TRUE(lines.last().contains(stopped)) << lines.last().toStdString();
      EXPECT_EQ(LineColour(Find(lines.last())), kRed);
      // The file's bytes are Windows-1251: the line is found by its prefix's serial and code.
      const QRegularExpression fileStop(QStringLiteral(R"(\t\S+ +%1\t[^\r]*\r\n)").arg(serial));
      QRegularExpressionMatchIterator it = fileStop.globalMatch(fileText);
      QString last;
      while (it.hasNext()) last = it.next().captured(0);
      EXPECT_TRUE(last.contains(QRegularExpression(R"(\(\s*\d+\)\S+ 11 )"))) << last.toStdString();
    }
  }
  form.reset();
}
