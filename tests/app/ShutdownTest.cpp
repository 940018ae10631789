// Closing the window while devices are being flashed.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProgressBar>

#include "WindowFixture.h"
#include "protocol/Packet.h"

using ztemu::Driver;

TEST_F(WindowTest, ClosingWhileEightDevicesFlashStopsThemAndSavesTheSettings) {
  std::vector<int> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(Plug(Driver::Ftdi, std::to_string(1000 + i)));
    ids.push_back(Plug(Driver::Qm, std::to_string(2000 + i)));
  }
  Open({}, /*autoFlash=*/true);
  ASSERT_TRUE(WaitForScan(30000));
  ASSERT_EQ(form->Poller.Devices().size(), 8u) << Lines().join(u'\n').toStdString();
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const DevEntry* dev : form->Poller.Devices())
          if (form->PanelOf(dev)->ProgressBar->value() < 2) return false;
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
  form.reset();
}
