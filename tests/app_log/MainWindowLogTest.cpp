// The window's log operations: prefixes, line and status colours, the log file switch.
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <functional>

#include "app/DevicePanel.h"
#include "tests/support/WindowFixture.h"
#include "usb/DevEntry.h"

namespace {

// Every helper reads the pane that the window owns through form->Log() and looks only at its last
// line, so each case must append exactly one line before it is checked.
class MainWindowLogTest : public WindowTest {
 protected:
  // The last line of the pane, and whether every one of its characters has `colour`.
  QString LastLine() const { return form->Log().LineText(form->Log().LineCount() - 1); }
  // Walks each position from the last line's start up to TextLength(), which counts no break after
  // the last line; an empty last line runs no iteration and passes for any colour.
  bool LastLineAllIn(const QColor& colour) const {
    const LogPane& pane = form->Log();
    const qint64 start = pane.LineStart(pane.LineCount() - 1);
    for (qint64 p = start; p < pane.TextLength(); ++p) {
      if (pane.ColourAt(p) != colour) return false;
    }
    return true;
  }
};

TEST_F(MainWindowLogTest, LinesCarryTheDevicePrefixAndTheColourOfTheirKind) {
  Open();
  struct Case {
    std::function<void()> log;
    QString line;
    QColor colour;
  };
  // The cases run in order against one window, each pairing a logging call with the exact line it
  // must add and the colour every character of that line must have.
  const Case cases[] = {
      {[&] {
         // The serial is right-aligned in a field of seven characters after "Прибор ": "1234" gets
         // three leading spaces, "42" five, and a longer serial such as "FT12AB34CD" is written
         // whole with one space.
         form->LogLine({LineKind::Normal, "1234", "Прошито 50%", {}});
       },
       QStringLiteral("Прибор    1234\tПрошито 50%"), kBlack},
      {[&] {
         form->LogLine({LineKind::Success, "1234", "(   125) готово", {}});
       },
       QStringLiteral("Прибор    1234\t(   125) готово"), kGreen},
      {[&] { form->LogMsg(LineKind::Error, "Ошибка %s", "чтения"); },
       QStringLiteral("Прибор -------\tОшибка чтения"), kRed},
      {[&] {
         form->LogLine({LineKind::Error, "", "no device", {}});
       },
       QStringLiteral("Прибор -------\tno device"), kRed},
      {[&] {
         // A kind outside the named ones, here 5, is logged in black, the same as Normal.
         form->LogLine({static_cast<LineKind>(5), "7654321", "kind 5", {}});
       },
       QStringLiteral("Прибор 7654321\tkind 5"), kBlack},
      // The serial as the library listed it: letters, leading zeros and control bytes stay
      // visible and apart; the serial 0 is no device's.
      {[&] {
         form->LogLine({LineKind::Success, "FTAA", "not a number", {}});
       },
       QStringLiteral("Прибор    FTAA\tnot a number"), kGreen},
      {[&] {
         form->LogLine({LineKind::Normal, "0042", "leading zeros", {}});
       },
       QStringLiteral("Прибор    0042\tleading zeros"), kBlack},
      {[&] {
         form->LogLine({LineKind::Normal, "42", "the number", {}});
       },
       QStringLiteral("Прибор      42\tthe number"), kBlack},
      {[&] {
         // The tab and the escape byte in the serial each become '?', so "A?B?" fills four
         // characters of the field and takes three leading spaces.
         form->LogLine({LineKind::Normal, "A\tB\x1b", "control bytes", {}});
       },
       QStringLiteral("Прибор    A?B?\tcontrol bytes"), kBlack},
      {[&] {
         form->LogLine({LineKind::Normal, "FT12AB34CD", "longer than the field", {}});
       },
       QStringLiteral("Прибор FT12AB34CD\tlonger than the field"), kBlack},
      {[&] {
         // The serial "0" gets the same dashed field as an empty serial.
         form->LogLine({LineKind::Normal, "0", "serial 0", {}});
       },
       QStringLiteral("Прибор -------\tserial 0"), kBlack},
  };
  for (const Case& c : cases) {
    c.log();
    EXPECT_EQ(LastLine(), c.line);
    EXPECT_TRUE(LastLineAllIn(c.colour)) << c.line.toStdString();
  }
}

TEST_F(MainWindowLogTest, StatusLineTakesTheColourOfItsKind) {
  Open();
  const DevEntry record("1234", dkFtdi);
  const Tracker dev(record);
  form->SetDevStatus(dev, QStringLiteral("без панели"),
                     LineKind::Error);  // nothing to set, no crash

  // Only once the panel exists does its "lblMessage" label take each status text and colour.
  form->CreateDevPanel(dev);
  QLabel* label = PanelControl<QLabel>(dev, "lblMessage");
  // Normal and unknown kinds are expected in the application palette's WindowText for the label,
  // read before any status has set the label's palette.
  const QColor windowText = QApplication::palette(label).color(QPalette::WindowText);
  // Taken before the statuses, so the last check shows that SetDevStatus adds nothing to the log
  // pane.
  const qint64 linesBefore = form->Log().LineCount();
  struct Case {
    LineKind kind;
    QColor colour;
  };
  for (const Case& c :
       {Case{LineKind::Success, kGreen}, Case{LineKind::Error, kRed},
        Case{LineKind::Normal, windowText}, Case{static_cast<LineKind>(9), windowText}}) {
    const QString text = QStringLiteral("Статус %1").arg(static_cast<int>(c.kind));
    form->SetDevStatus(dev, text, c.kind);
    EXPECT_EQ(label->text(), text);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), c.colour) << int(c.kind);
  }
  EXPECT_EQ(form->Log().LineCount(), linesBefore);  // the status is not logged
}

TEST_F(MainWindowLogTest, TheBoxSwitchesTheDailyFileOnAndOff) {
  Open();
  // A fixed clock makes the daily file's name, the day as yyyyMMdd under Logs, and each line's
  // stamp the same on every run.
  form->DailyLog.SetClock([] { return QDateTime(QDate(2024, 2, 29), QTime(9, 5, 1, 7)); });
  const QString file = QStringLiteral("Logs/20240229.log");

  form->LogLine({LineKind::Normal, "1234", "до", {}});
  // With the box unchecked, logging does not even create the log directory.
  EXPECT_FALSE(QDir(Path("Logs")).exists());

  Control<QCheckBox>("cbWritelogToFile")->setChecked(true);
  form->LogLine({LineKind::Success, "1234", "раз", {}});
  // Each file line is the bracketed stamp, a tab, the pane's line and CR LF.
  const QByteArray first =
      "[29.02.2024 09:05:01.007]\t\xCF\xF0\xE8\xE1\xEE\xF0    1234\t\xF0\xE0\xE7\r\n";
  EXPECT_EQ(ReadTestFile(file), first);

  Control<QCheckBox>("cbWritelogToFile")->setChecked(false);
  form->LogMsg(LineKind::Error, "мимо");
  // Unchecked again, the box stops file writes while the pane keeps taking lines.
  EXPECT_EQ(ReadTestFile(file), first);

  Control<QCheckBox>("cbWritelogToFile")->setChecked(true);
  form->LogMsg(LineKind::Error, "два");
  // Checking the box again appends to the same file, after the first line, rather than starting it
  // anew.
  EXPECT_EQ(
      ReadTestFile(file),
      first + "[29.02.2024 09:05:01.007]\t\xCF\xF0\xE8\xE1\xEE\xF0 -------\t\xE4\xE2\xE0\r\n");
  EXPECT_EQ(LastLine(), QStringLiteral("Прибор -------\tдва"));  // the pane has every line
}

TEST_F(MainWindowLogTest, AnUnwritableLogDirectoryCostsOnlyTheFileLine) {
  // A regular file named "Logs" takes the place of the directory, so the file write cannot
  // succeed.
  WriteTestFile(QStringLiteral("Logs"), "a file where the directory belongs");
  Open();
  Control<QCheckBox>("cbWritelogToFile")->setChecked(true);
  form->LogLine({LineKind::Error, "42", "всё равно видно", {}});
  EXPECT_EQ(LastLine(), QStringLiteral("Прибор      42\tвсё равно видно"));
  EXPECT_TRUE(LastLineAllIn(kRed));
  // The blocking file keeps its bytes, and the pane still has the whole line in red.
  EXPECT_EQ(ReadTestFile(QStringLiteral("Logs")), "a file where the directory belongs");
}

}  // namespace
