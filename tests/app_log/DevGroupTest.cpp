#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <memory>
#include <string>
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
    // The window's own font (Debian's fonts-wine puts a Tahoma where fontconfig does not look).
    if (!QFontDatabase::families().contains("Tahoma")) {
      QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
      QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahomabd.ttf"));
    }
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

  // As the window does: never narrower than its panels need.
  void ResizeArea(int width) {
    area_.resize(width, area_.height());
    QApplication::processEvents();
  }
  void FitArea() {
    QApplication::processEvents();
    if (area_.width() < area_.minimumSizeHint().width()) {
      ResizeArea(area_.minimumSizeHint().width());
    }
  }

  // The texts of a panel, each inside the box, as wide and high as its text, on its caption's
  // line, and clear of every other control; the title within the box.
  static void ExpectEveryTextWholeAndApart(const DevicePanel& panel) {
    const QGroupBox* box = panel.Box();
    const QRect inside = box->rect();
    EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->title()))
        << "the title is cut";
    std::vector<const QWidget*> controls;
    for (const char* name : {"lblSerialCaption", "lblSerial", "lblDevVerCaption", "lblDevVer",
                             "lblBootVerCaption", "lblBootVer", "lblMessage"}) {
      const QLabel* label = Child<QLabel>(panel, name);
      const QFontMetrics metrics = label->fontMetrics();
      EXPECT_GE(label->width(), metrics.horizontalAdvance(label->text()))
          << name << " \"" << label->text().toStdString() << "\" is cut off";
      EXPECT_GE(label->height(), metrics.height()) << name << " loses its descenders";
      controls.push_back(label);
    }
    controls.push_back(panel.FlashButton());
    controls.push_back(Child<QProgressBar>(panel, "barProgress"));
    EXPECT_GE(panel.FlashButton()->width(),
              panel.FlashButton()->fontMetrics().horizontalAdvance(panel.FlashButton()->text()));
    for (size_t i = 0; i < controls.size(); ++i) {
      EXPECT_TRUE(inside.contains(controls[i]->geometry()))
          << controls[i]->objectName().toStdString() << " reaches out of the box";
      for (size_t j = i + 1; j < controls.size(); ++j) {
        EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
            << controls[i]->objectName().toStdString() << " covers "
            << controls[j]->objectName().toStdString();
      }
    }
    for (const auto& [caption, value] : {std::pair{"lblSerialCaption", "lblSerial"},
                                         {"lblDevVerCaption", "lblDevVer"},
                                         {"lblBootVerCaption", "lblBootVer"}}) {
      const QRect c = Child<QLabel>(panel, caption)->geometry();
      const QRect v = Child<QLabel>(panel, value)->geometry();
      EXPECT_GT(v.x(), c.right()) << value << " is not after its caption";
      EXPECT_TRUE(v.top() < c.bottom() && v.bottom() > c.top()) << value << " is off its line";
    }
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

// Where the texts fit, the bootloader column keeps its distance from the right edge (the area's
// width less 235 at first); it never comes left of 423, nor onto the firmware version.
TEST_F(DevGroupTest, BootloaderColumnFollowsTheAreaWidthButNeverCoversTheFirmwareVersion) {
  for (const int width : {900, 800, 664, 500}) {
    SCOPED_TRACE(width);
    ResizeArea(width);
    auto panel = Add("1");
    FitArea();
    const int area = area_.width();  // widened where the panel needs it
    const QLabel* caption = Child<QLabel>(*panel, "lblBootVerCaption");
    const QLabel* firmware = Child<QLabel>(*panel, "lblDevVer");
    const int afterFirmware =
        firmware->x() + firmware->fontMetrics().horizontalAdvance(firmware->text());
    const int expected = std::max({area - 235, 423, afterFirmware + 1});
    EXPECT_GE(caption->x(), expected);
    if (area - 235 > afterFirmware + 12) {
      EXPECT_EQ(caption->x(), area - 235);
    }
    EXPECT_GE(Child<QLabel>(*panel, "lblBootVer")->x(), caption->x() + 146);
  }
}

// Widening the window moves the bootloader column and the button with the right edge, widens
// the status line and the bar, and leaves the left column where it was.
TEST_F(DevGroupTest, RightAnchoredControlsFollowTheWindowEdge) {
  ResizeArea(800);
  auto panel = Add("1");
  FitArea();
  const auto geometry = [&](const char* name) {
    return panel->Box()->findChild<QWidget*>(QLatin1String(name))->geometry();
  };
  const int box = panel->Box()->width();
  EXPECT_EQ(panel->FlashButton()->geometry(), QRect(box - 104, 37, 100, 25));
  EXPECT_EQ(geometry("barProgress"), QRect(5, 65, box - 10, 20));
  const QRect bootCaption = geometry("lblBootVerCaption");
  const QRect boot = geometry("lblBootVer");
  const QRect message = geometry("lblMessage");
  const QRect firmware = geometry("lblDevVer");
  ResizeArea(area_.width() + 100);
  EXPECT_EQ(panel->Box()->width(), box + 100);
  EXPECT_EQ(geometry("lblBootVerCaption"), bootCaption.translated(100, 0));
  EXPECT_EQ(geometry("lblBootVer"), boot.translated(100, 0));
  EXPECT_EQ(panel->FlashButton()->geometry(), QRect(box - 4, 37, 100, 25));
  EXPECT_EQ(geometry("lblMessage"), message.adjusted(0, 0, 100, 0));
  EXPECT_EQ(geometry("barProgress"), QRect(5, 65, box + 90, 20));
  EXPECT_EQ(geometry("lblDevVer"), firmware);
}

// Whatever font the system gives (Wine's Tahoma, a wide one) and at 100 % and 200 % of its size
// (what a desktop's scaling does to the window's text), with the longest serials the libraries
// list (FTDI 15 characters, the maker's 20) and the longest status, every text of a panel is
// whole and covers no other: checked by the controls' geometry against their texts' extents.
TEST_F(DevGroupTest, NoTextIsCutOrCoveredWithAnyFontSizeAndSerial) {
  struct FontCase {
    const char* File;  // loaded for the test, so that the case never falls back silently
    const char* Family;
  };
  const FontCase fonts[] = {
      {"/usr/share/wine/fonts/tahoma.ttf", "Tahoma"},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "DejaVu Sans Mono"}};
  for (const FontCase& f : fonts) {
    if (!QFontDatabase::families().contains(QString::fromLatin1(f.Family))) {
      ASSERT_GE(QFontDatabase::addApplicationFont(QString::fromLatin1(f.File)), 0) << f.File;
    }
    for (const double scale : {1.0, 2.0}) {
      for (const QString& serial :
           {QStringLiteral("FT9ZX4Q2ABCDEFG"), QStringLiteral("ZT0123456789ABCDEFGH")}) {
        SCOPED_TRACE(std::string(f.Family) + " at " + std::to_string(int(scale * 100)) + " %, " +
                     serial.toStdString());
        QFont font{QString::fromLatin1(f.Family)};
        font.setPointSizeF(8 * scale);
        area_.setFont(font);
        ResizeArea(664);
        auto panel = Add(serial, "ZTQM-1.05", "ZTQM-9.12");
        ASSERT_EQ(Child<QLabel>(*panel, "lblSerial")->font().family(), font.family());
        panel->SetStatus(QStringLiteral("Обновление прошивки завершено успешно"), std::nullopt);
        FitArea();
        ExpectEveryTextWholeAndApart(*panel);
      }
    }
  }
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
