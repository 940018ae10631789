#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <memory>
#include <vector>

#include "app/DevicePanel.h"

namespace {

class DevGroupTest : public testing::Test {
 protected:
  void SetUp() override {
    const QString family = QFontDatabase::families().contains("Tahoma")
                               ? QString("Tahoma")
                               : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    QFont font(family, 8);
    area_.setFont(font);
    area_.resize(664, 400);
    area_.show();
  }

  std::unique_ptr<DevicePanel> Add(const QString& serial, const QString& boot = "ZTQM-1.05",
                                   const QString& fw = "ZTQM-9.12") {
    auto panel = std::make_unique<DevicePanel>(&area_, ++count_ * 80, serial, boot, fw);
    QApplication::processEvents();
    return panel;
  }

  void ResizeArea(int width) {
    area_.resize(width, area_.height());
    QApplication::processEvents();
  }

  QWidget area_;
  int count_ = 0;
};

TEST_F(DevGroupTest, ShowsTheDeviceAsCreated) {
  auto panel = Add("5500250", "ZTQM-1.05", "ZTQM-9.12");
  EXPECT_EQ(panel->GroupBox->parentWidget(), &area_);
  EXPECT_EQ(panel->GroupBox->title(), "Прибор5500250");
  EXPECT_EQ(panel->lblSerialCaption->text(), "Серийный номер:");
  EXPECT_EQ(panel->lblSerial->text(), "5500250");
  EXPECT_EQ(panel->lblDevVerCaption->text(), "Версия прошивки:");
  EXPECT_EQ(panel->lblDevVer->text(), "ZTQM-9.12");
  EXPECT_EQ(panel->lblBootVerCaption->text(), "Версия загрузчика:");
  EXPECT_EQ(panel->lblBootVer->text(), "ZTQM-1.05");
  EXPECT_EQ(panel->lblMessage->text(), "Прибор подключен");
  EXPECT_EQ(panel->btnFlash->text(), "Прошить");
  EXPECT_FALSE(panel->btnFlash->isEnabled());
  EXPECT_EQ(panel->ProgressBar->minimum(), 0);
  EXPECT_EQ(panel->ProgressBar->maximum(), 100);

  for (QLabel* caption :
       {panel->lblSerialCaption, panel->lblDevVerCaption, panel->lblBootVerCaption}) {
    EXPECT_EQ(caption->font().pointSize(), 12);
    EXPECT_FALSE(caption->font().bold());
    EXPECT_EQ(caption->font().family(), area_.font().family());
  }
  for (QLabel* value : {panel->lblSerial, panel->lblDevVer, panel->lblBootVer}) {
    EXPECT_EQ(value->font().pointSize(), 10);
    EXPECT_TRUE(value->font().bold());
  }
  EXPECT_EQ(panel->lblMessage->font().pointSize(), 12);
  EXPECT_TRUE(panel->lblMessage->font().bold());
  EXPECT_TRUE(panel->lblMessage->alignment() & Qt::AlignHCenter);
}

TEST_F(DevGroupTest, ApplicationModeDeviceAndSerialMinusOne) {
  auto panel = Add("-1", "", "ZTQM-9.12");
  EXPECT_EQ(panel->GroupBox->title(), "Прибор-1");
  EXPECT_EQ(panel->lblBootVer->text(), "");
  EXPECT_FALSE(panel->btnFlash->isEnabled());
}

TEST_F(DevGroupTest, FixedPositionsInsideTheGroupBox) {
  auto panel = Add("1");
  EXPECT_EQ(panel->GroupBox->geometry(), QRect(3, 3, 658, 90));
  EXPECT_EQ(panel->lblSerialCaption->pos(), QPoint(4, 16));
  EXPECT_EQ(panel->lblSerialCaption->height(), 19);
  EXPECT_EQ(panel->lblSerial->pos(), QPoint(138, 19));
  EXPECT_EQ(panel->lblSerial->height(), 16);
  EXPECT_EQ(panel->lblDevVerCaption->pos(), QPoint(209, 16));
  EXPECT_EQ(panel->lblDevVer->pos(), QPoint(347, 19));
  EXPECT_EQ(panel->ProgressBar->geometry(), QRect(5, 65, 648, 20));
  EXPECT_EQ(panel->btnFlash->geometry(), QRect(5 + 648 - 99, 37, 100, 25));
  EXPECT_EQ(panel->lblMessage->geometry(), QRect(5, 38, 554 - 4, 20));
}

TEST_F(DevGroupTest, BootloaderColumnFollowsTheAreaWidthButNotLeftOf423) {
  struct Case {
    int AreaWidth;
    int CaptionX;
  };
  for (const Case c :
       {Case{664, 429}, Case{658, 423}, Case{657, 423}, Case{500, 423}, Case{900, 665}}) {
    ResizeArea(c.AreaWidth);
    auto panel = Add("1");
    EXPECT_EQ(panel->lblBootVerCaption->x(), c.CaptionX) << c.AreaWidth;
    EXPECT_EQ(panel->lblBootVer->x(), c.CaptionX + 146) << c.AreaWidth;
    EXPECT_EQ(panel->lblBootVerCaption->y(), 16);
    EXPECT_EQ(panel->lblBootVer->y(), 19);
  }
}

TEST_F(DevGroupTest, RightAnchoredControlsFollowTheWindowEdge) {
  auto panel = Add("1");
  const QRect message = panel->lblMessage->geometry();
  ResizeArea(764);
  EXPECT_EQ(panel->GroupBox->width(), 758);
  EXPECT_EQ(panel->lblBootVerCaption->x(), 529);
  EXPECT_EQ(panel->lblBootVer->x(), 675);
  EXPECT_EQ(panel->btnFlash->geometry(), QRect(654, 37, 100, 25));
  EXPECT_EQ(panel->lblMessage->geometry(), message.adjusted(0, 0, 100, 0));
  EXPECT_EQ(panel->ProgressBar->geometry(), QRect(5, 65, 748, 20));
  // Positions stay put on the other axes: labels anchored on the left do not move.
  EXPECT_EQ(panel->lblDevVer->pos(), QPoint(347, 19));
}

TEST_F(DevGroupTest, PanelsStackFromTheTopAndCloseGaps) {
  std::vector<std::unique_ptr<DevicePanel>> panels;
  for (const char* serial : {"1", "2", "3"}) panels.push_back(Add(serial));
  EXPECT_EQ(panels[0]->GroupBox->y(), 3);
  EXPECT_EQ(panels[1]->GroupBox->y(), 99);
  EXPECT_EQ(panels[2]->GroupBox->y(), 195);
  EXPECT_GE(area_.minimumHeight(), 3 * 96);

  panels.erase(panels.begin());
  QApplication::processEvents();
  EXPECT_EQ(area_.findChildren<QGroupBox*>().size(), 2);
  EXPECT_EQ(panels[0]->GroupBox->title(), "Прибор2");
  EXPECT_EQ(panels[0]->GroupBox->y(), 3);
  EXPECT_EQ(panels[1]->GroupBox->y(), 99);
}

TEST_F(DevGroupTest, PanelOutlivingItsAreaDoesNotTouchFreedControls) {
  auto area = std::make_unique<QWidget>();
  auto panel = std::make_unique<DevicePanel>(area.get(), 80, "9", "", "ZTQM-9.12");
  area.reset();
  EXPECT_EQ(panel->GroupBox, nullptr);
  EXPECT_EQ(panel->btnFlash, nullptr);
  panel.reset();  // must not delete the box a second time
}

}  // namespace
