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

// A control of a panel by its object name; null when the panel has none (or no box any more).
template <class Widget>
Widget* Child(const DevicePanel& panel, const char* name) {
  return panel.Box() != nullptr ? panel.Box()->findChild<Widget*>(QLatin1String(name)) : nullptr;
}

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
  EXPECT_EQ(panel->Box()->parentWidget(), &area_);
  EXPECT_EQ(panel->Box()->title(), "Прибор5500250");
  EXPECT_EQ(Child<QLabel>(*panel, "lblSerialCaption")->text(), "Серийный номер:");
  EXPECT_EQ(Child<QLabel>(*panel, "lblSerial")->text(), "5500250");
  EXPECT_EQ(Child<QLabel>(*panel, "lblDevVerCaption")->text(), "Версия прошивки:");
  EXPECT_EQ(Child<QLabel>(*panel, "lblDevVer")->text(), "ZTQM-9.12");
  EXPECT_EQ(Child<QLabel>(*panel, "lblBootVerCaption")->text(), "Версия загрузчика:");
  EXPECT_EQ(Child<QLabel>(*panel, "lblBootVer")->text(), "ZTQM-1.05");
  EXPECT_EQ(Child<QLabel>(*panel, "lblMessage")->text(), "Прибор подключен");
  EXPECT_EQ(panel->FlashButton()->text(), "Прошить");
  EXPECT_FALSE(panel->FlashButton()->isEnabled());
  EXPECT_EQ(Child<QProgressBar>(*panel, "barProgress")->minimum(), 0);
  EXPECT_EQ(Child<QProgressBar>(*panel, "barProgress")->maximum(), 100);

  for (QLabel* caption :
       {Child<QLabel>(*panel, "lblSerialCaption"), Child<QLabel>(*panel, "lblDevVerCaption"),
        Child<QLabel>(*panel, "lblBootVerCaption")}) {
    EXPECT_EQ(caption->font().pointSize(), 12);
    EXPECT_FALSE(caption->font().bold());
    EXPECT_EQ(caption->font().family(), area_.font().family());
  }
  for (QLabel* value : {Child<QLabel>(*panel, "lblSerial"), Child<QLabel>(*panel, "lblDevVer"),
                        Child<QLabel>(*panel, "lblBootVer")}) {
    EXPECT_EQ(value->font().pointSize(), 10);
    EXPECT_TRUE(value->font().bold());
  }
  EXPECT_EQ(Child<QLabel>(*panel, "lblMessage")->font().pointSize(), 12);
  EXPECT_TRUE(Child<QLabel>(*panel, "lblMessage")->font().bold());
  EXPECT_TRUE(Child<QLabel>(*panel, "lblMessage")->alignment() & Qt::AlignHCenter);
}

TEST_F(DevGroupTest, ApplicationModeDeviceAndSerialMinusOne) {
  auto panel = Add("-1", "", "ZTQM-9.12");
  EXPECT_EQ(panel->Box()->title(), "Прибор-1");
  EXPECT_EQ(Child<QLabel>(*panel, "lblBootVer")->text(), "");
  EXPECT_FALSE(panel->FlashButton()->isEnabled());
}

// What a user sees of a panel in the window's default width and a wider one, with the usual
// texts of a tracker: every text whole, each value after its caption on the caption's line,
// no text over another column's, everything inside the box, and the bar along its bottom under
// the button and the status line. (A 12 pt caption may reach into its own value's first pixels
// in a font wider than the form was drawn for; the columns still keep apart.)
TEST_F(DevGroupTest, EveryTextIsWholeAndNothingCoversAnother) {
  for (const int width : {664, 900}) {
    SCOPED_TRACE(width);
    ResizeArea(width);
    auto panel = Add("5500250", "ZTQM-1.05", "ZTQM-9.12");
    const QRect box = panel->Box()->rect();
    const std::vector<std::pair<QLabel*, QLabel*>> rows = {
        {Child<QLabel>(*panel, "lblSerialCaption"), Child<QLabel>(*panel, "lblSerial")},
        {Child<QLabel>(*panel, "lblDevVerCaption"), Child<QLabel>(*panel, "lblDevVer")},
        {Child<QLabel>(*panel, "lblBootVerCaption"), Child<QLabel>(*panel, "lblBootVer")}};
    std::vector<QLabel*> texts;
    for (const auto& [caption, value] : rows) {
      for (QLabel* label : {caption, value}) {
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
            << label->text().toStdString() << " is cut off";
        EXPECT_TRUE(box.contains(label->geometry())) << label->text().toStdString();
        texts.push_back(label);
      }
      EXPECT_GT(value->x(), caption->x() + caption->width() / 2) << caption->text().toStdString();
      EXPECT_LT(value->y(), caption->geometry().bottom());
      EXPECT_GT(value->geometry().bottom(), caption->y());
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      for (size_t j = i + 1; j < texts.size(); ++j) {
        if (j == i + 1 && i % 2 == 0) continue;  // a caption and its own value
        EXPECT_FALSE(texts[i]->geometry().intersects(texts[j]->geometry()))
            << texts[i]->text().toStdString() << " / " << texts[j]->text().toStdString();
      }
    }
    const QRect bar = Child<QProgressBar>(*panel, "barProgress")->geometry();
    const QRect button = panel->FlashButton()->geometry();
    const QRect message = Child<QLabel>(*panel, "lblMessage")->geometry();
    for (const QRect& r : {bar, button, message}) EXPECT_TRUE(box.contains(r));
    for (QLabel* label : texts) {
      EXPECT_FALSE(label->geometry().intersects(button));
      EXPECT_FALSE(label->geometry().intersects(message));
    }
    EXPECT_GT(bar.y(), button.bottom());
    EXPECT_GT(bar.y(), message.bottom());
    EXPECT_EQ(bar.x(), box.width() - 1 - bar.right()) << "the bar is not centred in the box";
    EXPECT_GT(bar.width(), box.width() * 9 / 10);
    EXPECT_LT(box.bottom() - bar.bottom(), 10) << "the bar is not at the bottom";
    EXPECT_GT(button.x(), message.x()) << "the button is not right of the status line";
  }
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
    EXPECT_EQ(Child<QLabel>(*panel, "lblBootVerCaption")->x(), c.CaptionX) << c.AreaWidth;
    EXPECT_EQ(Child<QLabel>(*panel, "lblBootVer")->x(), c.CaptionX + 146) << c.AreaWidth;
    EXPECT_EQ(Child<QLabel>(*panel, "lblBootVerCaption")->y(), 16);
    EXPECT_EQ(Child<QLabel>(*panel, "lblBootVer")->y(), 19);
  }
}

TEST_F(DevGroupTest, RightAnchoredControlsFollowTheWindowEdge) {
  auto panel = Add("1");
  const QRect message = Child<QLabel>(*panel, "lblMessage")->geometry();
  ResizeArea(764);
  EXPECT_EQ(panel->Box()->width(), 758);
  EXPECT_EQ(Child<QLabel>(*panel, "lblBootVerCaption")->x(), 529);
  EXPECT_EQ(Child<QLabel>(*panel, "lblBootVer")->x(), 675);
  EXPECT_EQ(panel->FlashButton()->geometry(), QRect(654, 37, 100, 25));
  EXPECT_EQ(Child<QLabel>(*panel, "lblMessage")->geometry(), message.adjusted(0, 0, 100, 0));
  EXPECT_EQ(Child<QProgressBar>(*panel, "barProgress")->geometry(), QRect(5, 65, 748, 20));
  // Positions stay put on the other axes: labels anchored on the left do not move.
  EXPECT_EQ(Child<QLabel>(*panel, "lblDevVer")->pos(), QPoint(347, 19));
}

TEST_F(DevGroupTest, PanelsStackFromTheTopAndCloseGaps) {
  std::vector<std::unique_ptr<DevicePanel>> panels;
  for (const char* serial : {"1", "2", "3"}) panels.push_back(Add(serial));
  EXPECT_EQ(panels[0]->Box()->y(), 3);
  EXPECT_EQ(panels[1]->Box()->y(), 99);
  EXPECT_EQ(panels[2]->Box()->y(), 195);
  EXPECT_GE(area_.minimumHeight(), 3 * 96);

  panels.erase(panels.begin());
  QApplication::processEvents();
  EXPECT_EQ(area_.findChildren<QGroupBox*>().size(), 2);
  EXPECT_EQ(panels[0]->Box()->title(), "Прибор2");
  EXPECT_EQ(panels[0]->Box()->y(), 3);
  EXPECT_EQ(panels[1]->Box()->y(), 99);
}

TEST_F(DevGroupTest, PanelOutlivingItsAreaDoesNotTouchFreedControls) {
  auto area = std::make_unique<QWidget>();
  auto panel = std::make_unique<DevicePanel>(area.get(), 80, "9", "", "ZTQM-9.12");
  area.reset();
  EXPECT_EQ(panel->Box(), nullptr);
  EXPECT_EQ(panel->FlashButton(), nullptr);
  panel.reset();  // must not delete the box a second time
}

}  // namespace
