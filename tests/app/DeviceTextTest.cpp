// Texts that trackers send (versions, answers) with control bytes in them, as the window shows
// them in the log pane and the panels and writes them to the daily log file: every control byte
// is a "?", so no tab splits a line's fields and no escape sequence reaches a terminal that
// shows the file.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QStringDecoder>
#include <map>

#include "tests/support/WindowFixture.h"

using ztemu::Driver;

namespace {

struct HostileText {
  const char* Name;
  std::string Sent;  // what the tracker answers
  QString Shown;     // how the window shows it
  bool Bootloader;   // sent as the bootloader's version, not the firmware's
};

std::string AllControlBytes() {
  std::string bytes;
  for (char c = 1; c < 0x20; ++c) bytes += c;
  return bytes + '\x7f';
}

// Whether `text` holds a control character besides `allowedTabs` tabs.
bool HasStrayControls(const QString& text, int allowedTabs) {
  int tabs = 0;
  for (const QChar c : text) {
    if (c == u'\t') {
      ++tabs;
    } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
      return true;
    }
  }
  return tabs != allowedTabs;
}

}  // namespace

TEST_F(WindowTest, ControlBytesInDeviceTextsAreShownAndWrittenAsQuestionMarks) {
  const std::vector<HostileText> texts = {
      {"escape sequence in the suffix", "ZTQM-9.12a\x1b[2Jb", "ZTQM-9.12a?[2Jb", false},
      {"terminal title before the family", "\x1b]0;owned\x07ZTQM-9.12", "?]0;owned?ZTQM-9.12",
       false},
      {"tabs", "ZTQM-9.12a\tb\tc", "ZTQM-9.12a?b?c", false},
      {"DEL",
       "ZTQM-9.12a\x7f\x7f"
       "b",
       "ZTQM-9.12a??b", false},
      {"line break", "ZTQM-9.12a\r\nb", "ZTQM-9.12a??b", false},
      {"NUL ends the text", std::string("ZTQM-9.12a\0\x1b[2Jb", 16), "ZTQM-9.12a", false},
      {"every control byte", "ZTQM-9.12a" + AllControlBytes() + "z",
       "ZTQM-9.12a" + QString(32, u'?') + "z", false},
      {"bootloader version", "ZTQM-1.05b\x1b[1m\tX", "ZTQM-1.5b?[1m?X", true},
      // Device texts are read in the trackers' code page, Windows-1251, whatever else they
      // might be: these two bytes would be one letter in UTF-8.
      {"letters of the trackers' code page", "ZTQM-9.12\xC0\xE1", "ZTQM-9.12Аб", false},
      {"bytes that UTF-8 would read otherwise", "ZTQM-9.12\xD0\x90", "ZTQM-9.12Рђ", false},
  };
  int32_t serial = 11;
  for (const HostileText& t : texts) {
    Plug(Driver::Qm, std::to_string(serial++), [&](auto& c) {
      if (t.Bootloader) {
        c.Bootloader = t.Sent;
      } else {
        c.Firmware = t.Sent;
      }
    });
  }
  // An application whose answer to the restart command is neither accepted nor refused.
  Plug(Driver::Qm, "31", [](auto& c) {
    c.BootMode = false;
    c.RestartAnswer = std::string("\x1b[2JNO\tWAY\x7f");
  });
  Open();
  Control<QCheckBox>("cbWritelogToFile")->setChecked(true);
  ASSERT_TRUE(WaitForScan());
  ASSERT_EQ(form->Poller.Devices().size(), texts.size() + 1) << Lines().join(u'\n').toStdString();

  QStringList expected;
  serial = 11;
  for (const HostileText& t : texts) {
    SCOPED_TRACE(t.Name);
    const std::optional<Tracker> dev = Record(serial);
    ASSERT_NE(dev, std::nullopt);
    if (t.Bootloader) {
      expected << Prefix(0) + "Версия загрузчика " + t.Shown;
      EXPECT_EQ(PanelControl<QLabel>(dev, "lblBootVer")->text().toStdString(),
                t.Shown.toStdString());
    } else {
      expected << Prefix(serial) + "Версия прошивки " + t.Shown;
      EXPECT_EQ(PanelControl<QLabel>(dev, "lblDevVer")->text().toStdString(),
                t.Shown.toStdString());
    }
    ++serial;
  }
  expected << Prefix(31) + "Неизвестный ответ прибора: ?[2JNO?WAY?";

  const QStringList pane = Lines();
  for (const QString& line : expected) EXPECT_TRUE(pane.contains(line)) << line.toStdString();
  for (const QString& line : pane) {
    EXPECT_FALSE(HasStrayControls(line, 1)) << line.toStdString();  // the prefix's tab
  }

  const QStringList logs = QDir(dir.filePath(QStringLiteral("Logs"))).entryList(QDir::Files);
  ASSERT_EQ(logs.size(), 1);
  QFile file(dir.filePath(QStringLiteral("Logs/") + logs[0]));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  ASSERT_TRUE(bytes.endsWith("\r\n"));
  QStringDecoder decode("windows-1251");
  const QStringList fileLines = QString(decode(bytes.chopped(2))).split(QStringLiteral("\r\n"));
  for (const QString& line : fileLines) {
    // "[time]\t" and the prefix's tab, nothing else.
    EXPECT_FALSE(HasStrayControls(line, 2)) << line.toStdString();
  }
  for (const QString& line : expected) {
    EXPECT_EQ(fileLines.filter(QStringLiteral("]\t") + line).size(), 1) << line.toStdString();
  }
}

// Each tracker is named by its serial as its library listed it: letters and leading zeros are
// shown and logged as they are, so FTDI trackers FTAA, FTBB and 0042 and the maker's tracker 42
// are four different names in the panels, the pane and the daily file, and a pulled tracker is
// named as the one it is.
TEST_F(WindowTest, TrackersAreShownAndLoggedByTheirSerialTexts) {
  const std::vector<std::pair<Driver, const char*>> trackers = {
      {Driver::Ftdi, "FTAA"}, {Driver::Ftdi, "FTBB"}, {Driver::Ftdi, "0042"}, {Driver::Qm, "42"}};
  std::map<std::string, int> ids;
  for (const auto& [driver, serial] : trackers) ids[serial] = Plug(driver, serial);
  Open();
  Control<QCheckBox>("cbWritelogToFile")->setChecked(true);
  ASSERT_TRUE(WaitForScan());
  ASSERT_EQ(form->Poller.Devices().size(), 4u);

  for (const auto& [driver, serial] : trackers) {
    SCOPED_TRACE(serial);
    const std::optional<Tracker> dev = Record(driver == Driver::Ftdi ? dkFtdi : dkQm, serial);
    ASSERT_NE(dev, std::nullopt);
    EXPECT_EQ(PanelControl<QLabel>(dev, "lblSerial")->text(), QString::fromUtf8(serial));
    EXPECT_EQ(PanelBox(dev)->title(), "Прибор" + QString::fromUtf8(serial));
    EXPECT_EQ(Lines().count(Prefix(QString::fromUtf8(serial)) + "Прибор подключен"), 1);
  }
  EXPECT_EQ(Lines().filter(QStringLiteral("     -1\t")).size(), 0);

  ztemu::Unplug(ids["FTBB"]);
  form->Poller.DeviceListChanged();
  ASSERT_TRUE(WaitForScan());
  EXPECT_EQ(Lines().last(), QStringLiteral("Прибор    FTBB\tПрибор отключен"));

  const QStringList logs = QDir(dir.filePath(QStringLiteral("Logs"))).entryList(QDir::Files);
  ASSERT_EQ(logs.size(), 1);
  QFile file(dir.filePath(QStringLiteral("Logs/") + logs[0]));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QStringDecoder decode("windows-1251");
  const QString text = decode(file.readAll());
  for (const char* serial : {"   FTAA", "   FTBB", "   0042", "     42"}) {
    EXPECT_TRUE(text.contains(QStringLiteral("]\tПрибор %1\tПрибор подключен\r\n").arg(serial)))
        << serial;
  }
  EXPECT_TRUE(text.endsWith(QStringLiteral("]\tПрибор    FTBB\tПрибор отключен\r\n")));
}
