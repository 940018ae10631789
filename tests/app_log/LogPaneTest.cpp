// The log pane: positions and texts of lines, colours, the view's position, selection and copy.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include "app/LogPane.h"
#include "tests/support/LogColours.h"

namespace {

class LogPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pane.resize(400, 160);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  }
  void AddNumbered(int count) {
    for (int i = 0; i < count; ++i) pane.AppendLine(QStringLiteral("Строка %1").arg(i));
  }

  LogPane pane;
};

TEST_F(LogPaneTest, LinesKeepTheirTextAndPositionsCountOneBreakBetweenLines) {
  const QString device = QStringLiteral("Прибор    1234\t(   125) Сектор 3 записан");
  const QString wide = QStringLiteral("emoji \U0001F600 and tab\tend");
  EXPECT_EQ(pane.AppendLine(device), 0);
  EXPECT_EQ(pane.AppendLine(QString()), device.size() + 1);
  EXPECT_EQ(pane.AppendLine(wide), device.size() + 2);
  // A break inside the text starts further lines; the position is that of the first.
  EXPECT_EQ(pane.AppendLine(QStringLiteral("a\nbc")), device.size() + wide.size() + 3);

  ASSERT_EQ(pane.LineCount(), 5);
  EXPECT_EQ(pane.LineText(0), device);
  EXPECT_EQ(pane.LineText(1), QString());
  EXPECT_EQ(pane.LineText(2), wide);
  EXPECT_EQ(pane.LineText(3), QStringLiteral("a"));
  EXPECT_EQ(pane.LineText(4), QStringLiteral("bc"));
  EXPECT_EQ(pane.LineStart(4), pane.LineStart(3) + 2);
  EXPECT_EQ(pane.TextLength(), pane.LineStart(4) + 2);
}

TEST_F(LogPaneTest, ColouringARangeColoursExactlyItsCharacters) {
  pane.AppendLine(QStringLiteral("first"));   // 0..4
  pane.AppendLine(QStringLiteral("second"));  // 6..11
  pane.AppendLine(QStringLiteral("third"));   // 13..17

  pane.ColorRange(6, 6, kGreen);  // the whole second line
  EXPECT_EQ(pane.LineColour(0), kBlack);
  EXPECT_EQ(pane.LineColour(1), kGreen);
  EXPECT_EQ(pane.LineColour(2), kBlack);

  pane.ColorRange(3, 12, kRed);  // "st", the break, "second", the break, "th"
  struct Case {
    qint64 position;
    QColor colour;
  };
  const Case cases[] = {{2, kBlack}, {3, kRed},  {4, kRed},  {6, kRed},
                        {11, kRed},  {13, kRed}, {14, kRed}, {15, kBlack}};
  for (const Case& c : cases) {
    EXPECT_EQ(pane.ColourAt(c.position), c.colour) << "position " << c.position;
  }
  EXPECT_EQ(pane.LineColour(1), kRed);

  // Ranges past the end are cut, empty and negative ones do nothing.
  pane.ColorRange(16, 1000, kGreen);
  pane.ColorRange(0, 0, kGreen);
  pane.ColorRange(-5, 3, kGreen);
  EXPECT_EQ(pane.ColourAt(17), kGreen);
  EXPECT_EQ(pane.ColourAt(0), kBlack);
}

TEST_F(LogPaneTest, ColouringKeepsTheSelection) {
  AddNumbered(3);
  pane.SetSelection(2, 9);
  const QString selected = pane.SelectedText();
  pane.ColorRange(0, pane.TextLength(), kRed);
  pane.AppendLine(QStringLiteral("more"));
  pane.ColorRange(pane.LineStart(3), 4, kGreen);
  EXPECT_EQ(pane.SelectionStart(), 2);
  EXPECT_EQ(pane.SelectionLength(), 9);
  EXPECT_EQ(pane.SelectedText(), selected);
}

TEST_F(LogPaneTest, TheViewFollowsTheEndOnlyWhenItShowedTheEnd) {
  AddNumbered(100);
  EXPECT_TRUE(pane.ShowsEnd());
  EXPECT_GT(pane.FirstVisibleLine(), 0);

  // The user scrolls up: new lines leave the view where it is.
  pane.ScrollToLine(10);
  AddNumbered(5);
  EXPECT_EQ(pane.FirstVisibleLine(), 10);
  EXPECT_FALSE(pane.ShowsEnd());

  // Back at the end, the view follows again.
  QApplication::processEvents();
  pane.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  const qint64 first = pane.FirstVisibleLine();
  AddNumbered(3);
  EXPECT_TRUE(pane.ShowsEnd());
  EXPECT_EQ(pane.FirstVisibleLine(), first + 3);

  // A pane that grows or shrinks while it shows the end keeps showing it.
  pane.resize(400, 300);
  QApplication::processEvents();
  EXPECT_TRUE(pane.ShowsEnd());
  pane.resize(400, 100);
  QApplication::processEvents();
  EXPECT_TRUE(pane.ShowsEnd());
}

// A day of churn: past kMaxLines the oldest lines go, the newest stay whole with their colours
// and positions, a view away from the end keeps its lines in view, and the text storage stops
// growing (the day's file keeps every line).
TEST_F(LogPaneTest, KeepsTheLastLinesAndStopsGrowing) {
  const qint64 keep = LogPane::kMaxLines;
  ASSERT_EQ(keep, 200'000);
  AddNumbered(static_cast<int>(keep));
  const qint64 fullBytes = pane.StoredBytes();
  pane.ScrollToLine(keep / 2);  // the user reads "Строка 100000"
  const qint64 tail = pane.AppendLine(QStringLiteral("хвост"));
  pane.ColorRange(tail + 1, 2, kRed);  // a part of the line, as a span of its own
  pane.ColorRange(pane.LineStart(keep - 2), pane.LineText(keep - 2).size(), kGreen);

  ASSERT_EQ(pane.LineCount(), keep);
  EXPECT_EQ(pane.LineText(0), QStringLiteral("Строка 1"));
  EXPECT_EQ(pane.LineText(keep - 1), QStringLiteral("хвост"));
  EXPECT_EQ(pane.LineStart(keep - 1), tail);  // positions of the kept lines stay
  EXPECT_EQ(pane.FirstPosition(), pane.LineStart(0));
  EXPECT_EQ(pane.ColourAt(tail), kBlack);
  EXPECT_EQ(pane.ColourAt(tail + 1), kRed);
  EXPECT_EQ(pane.LineColour(keep - 2), kGreen);
  EXPECT_EQ(pane.LineText(pane.FirstVisibleLine()), QStringLiteral("Строка 100000"));

  // Three times as many lines again, some of them long: memory stays bounded.
  const QString longLine(300 * 1024, u'ж');  // a chunk of its own
  for (int i = 0; i < 3 * keep; ++i) {
    pane.AppendLine(i % 100'000 == 0 ? longLine : QStringLiteral("Строка %1").arg(keep + i));
  }
  ASSERT_EQ(pane.LineCount(), keep);
  EXPECT_EQ(pane.LineText(keep - 1), QStringLiteral("Строка %1").arg(4 * keep - 1));
  EXPECT_LT(pane.StoredBytes(), fullBytes + 8 * (1 << 20)) << "the storage grew with the lines";
  EXPECT_EQ(pane.ColourAt(tail), QColor()) << "a line that went still has a colour";
  EXPECT_FALSE(pane.ShowsEnd());
  EXPECT_EQ(pane.FirstVisibleLine(), 0) << "the lines the view showed went";

  // Selecting everything selects what is kept.
  pane.SelectAll();
  EXPECT_EQ(pane.SelectionStart(), pane.FirstPosition());
  EXPECT_TRUE(pane.SelectedText().startsWith(pane.LineText(0)));
}

TEST_F(LogPaneTest, MouseDragSelectsAndCtrlCCopies) {
  AddNumbered(3);
  pane.ScrollToLine(0);
  QWidget* view = pane.viewport();
  const int lineHeight = pane.fontMetrics().lineSpacing();
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(1, lineHeight / 2));
  QTest::mouseMove(view, QPoint(390, 2 * lineHeight + lineHeight / 2));
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier,
                      QPoint(390, 2 * lineHeight + lineHeight / 2));
  EXPECT_EQ(pane.SelectedText(), QStringLiteral("Строка 0\nСтрока 1\nСтрока 2"));

  QGuiApplication::clipboard()->clear();
  QTest::keyClick(&pane, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), pane.SelectedText());

  QTest::keyClick(&pane, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(pane.SelectionStart(), 0);
  EXPECT_EQ(pane.SelectionLength(), pane.TextLength());
}

// Counts pixels of exactly `colour` in the band of one line of the painted pane.
int PixelsOfColourInLine(const QImage& image, int line, int lineHeight, const QColor& colour) {
  int count = 0;
  for (int y = line * lineHeight; y < (line + 1) * lineHeight && y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == colour;
  }
  return count;
}

TEST_F(LogPaneTest, LinesArePaintedInTheirColours) {
  pane.AppendLine(QStringLiteral("Прибор -------\tзелёная строка"));
  pane.AppendLine(QStringLiteral("Прибор -------\tкрасная строка"));
  pane.ColorRange(0, pane.LineStart(1) - 1, kGreen);
  pane.ColorRange(pane.LineStart(1), pane.TextLength() - pane.LineStart(1), kRed);

  const QImage image = pane.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const int lineHeight =
      pane.fontMetrics().lineSpacing() * image.height() / pane.viewport()->height();
  EXPECT_GT(PixelsOfColourInLine(image, 0, lineHeight, kGreen), 0);
  EXPECT_EQ(PixelsOfColourInLine(image, 0, lineHeight, kRed), 0);
  EXPECT_GT(PixelsOfColourInLine(image, 1, lineHeight, kRed), 0);
  EXPECT_EQ(PixelsOfColourInLine(image, 1, lineHeight, kGreen), 0);

  // A line wider than the pane can be scrolled to once it has been shown.
  EXPECT_EQ(pane.horizontalScrollBar()->maximum(), 0);
  pane.AppendLine(QString(200, u'ж'));
  pane.viewport()->grab();
  QApplication::processEvents();
  EXPECT_GT(pane.horizontalScrollBar()->maximum(), 0);
}

}  // namespace
