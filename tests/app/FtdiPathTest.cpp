// The FTDI path that the settings choose serves the window alone: with `FtdiDriver=libftdi`, the
// vendor's libftd2xx.so beside it on the library path is never called, as the bench's call log
// shows.
#include <QFile>

#include "tests/support/WindowFixture.h"

TEST_F(WindowTest, FtdiDriverLibftdiUsesLibftdi1AloneWhileLibftd2xxIsThere) {
  const int id = Plug(ztemu::Driver::Ftdi, "5500250");
  QFile settings(dir.filePath(QStringLiteral("ZTDEZezazo.ini")));
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write("[COMMON]\r\nFtdiDriver=libftdi\r\n");
  settings.close();
  const QString image = SmallImageFile();
  Open({image}, /*autoFlash=*/true);
  ASSERT_TRUE(WaitForScan());
  ASSERT_NE(Record(5500250), std::nullopt) << Lines().join(u'\n').toStdString();
  ASSERT_TRUE(WaitForFlashes());
  EXPECT_EQ(Status(Record(5500250)), kFlashDoneStatus);

  // Every call on the tracker went through libftdi1's entry points, and no list through D2XX's.
  const std::vector<ztemu::CallRecord> calls = ztemu::CallLog(id);
  ASSERT_FALSE(calls.empty());
  bool opened = false;
  for (const ztemu::CallRecord& call : calls) {
    EXPECT_EQ(call.Function.rfind("ftdi_", 0), 0u) << call.Function;
    opened |= call.Function.rfind("ftdi_usb_open", 0) == 0;
  }
  for (const ztemu::CallRecord& call : ztemu::CallLog(-1)) {
    EXPECT_NE(call.Function.rfind("FT_", 0), 0u) << "the vendor's library was called";
  }
  EXPECT_TRUE(opened) << "libftdi1 opened the tracker";
  // And wrote the image: its eight parts from the first application sector on.
  QFile file(image);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  const std::vector<uint8_t> body(bytes.end() - 8 * 512, bytes.end());
  EXPECT_TRUE(ztemu::ReadFlash(id) == flashfacts::FlashAfterRun(flashfacts::kCpu512K, body));
}
