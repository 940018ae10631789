// ztemu-usb itself: a client we did not write (lsusb) sees the trackers' chips as real FT232R
// devices, and the program runs as the tool promises (its environment, its exit status).
#include "UsbStackKit.h"

TEST_F(UsbStackTest, LsusbSeesEachFtdiTrackerAsAnFt232rWithItsStrings) {
  Scenario(R"([{"driver": "ftdi", "serial": "1001"},
               {"driver": "ftdi", "serial": "FT12AB34", "mode": "app"},
               {"driver": "qm", "serial": "2002"}])");
  const ProcessRun run = Run(QStringLiteral("lsusb"), {QStringLiteral("-v"), QStringLiteral("-d"),
                                                       QStringLiteral("0403:6001")});
  ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
  // One device block per ftdi tracker; the qm tracker is no USB device here.
  const QStringList blocks = run.Out.split(QStringLiteral("\nBus "), Qt::SkipEmptyParts);
  ASSERT_EQ(blocks.size(), 2) << run.Out.toStdString();
  QStringList serials;
  for (const QString& block : blocks) {
    const auto field = [&](const char* name) {
      const QRegularExpression re(QStringLiteral("\\n\\s*%1\\s+(.*)\\n").arg(QLatin1String(name)));
      return re.match(block).captured(1).trimmed();
    };
    EXPECT_TRUE(block.contains(QStringLiteral("ID 0403:6001 FTDI Zemtrak"))) << block.toStdString();
    EXPECT_EQ(field("idVendor"), QStringLiteral("0x0403"));
    EXPECT_EQ(field("idProduct"), QStringLiteral("0x6001"));
    EXPECT_EQ(field("bcdDevice"), QStringLiteral("6.00"));
    EXPECT_EQ(field("iManufacturer"), QStringLiteral("1 FTDI"));
    EXPECT_EQ(field("iProduct"), QStringLiteral("2 Zemtrak"));
    EXPECT_EQ(field("bEndpointAddress").left(4), QStringLiteral("0x81"));
    serials << field("iSerial").section(u' ', 1);
  }
  serials.sort();
  EXPECT_EQ(serials, QStringList({QStringLiteral("1001"), QStringLiteral("FT12AB34")}));
}

TEST_F(UsbStackTest, TheProgramRunsWithTheRealFtdiStackOnlyAndItsStatusIsReturned) {
  // What the program finds: hot-plug through udev, and on its library path the maker's
  // stand-in alone (the emulator's folder, which also holds the stand-in FTDI libraries, was on the
  // path).
  const ProcessRun run =
      Run(QStringLiteral("sh"),
          {QStringLiteral("-c"),
           QStringLiteral("echo $ZTLOADER_HOTPLUG; for d in $(echo "
                          "$LD_LIBRARY_PATH | tr : ' '); do ls $d; done; exit 7")});
  EXPECT_EQ(run.Exit, 7);
  const QStringList said = run.Out.split(u'\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(said.isEmpty());
  EXPECT_EQ(said[0], QStringLiteral("udev"));
  EXPECT_TRUE(said.contains(QStringLiteral("libZTUSB.so"))) << run.Out.toStdString();
  EXPECT_FALSE(said.contains(QStringLiteral("libftdi1.so.2"))) << run.Out.toStdString();
  EXPECT_FALSE(said.contains(QStringLiteral("libftd2xx.so"))) << run.Out.toStdString();

  struct Case {
    QStringList args;
    int exit;
  };
  const QString scenario = Path(QStringLiteral("bench.json"));
  const Case cases[] = {
      {{scenario, QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
        QStringLiteral("kill -TERM $$")},
       128 + SIGTERM},
      {{scenario, QStringLiteral("--"), Path(QStringLiteral("no-such-program"))}, 127},
      {{scenario}, 2},
      {{QStringLiteral("--"), QStringLiteral("true")}, 2},
      {{Path(QStringLiteral("missing.json")), QStringLiteral("--"), QStringLiteral("true")}, 2},
      {{QStringLiteral("--bogus"), scenario, QStringLiteral("--"), QStringLiteral("true")}, 2},
  };
  for (const Case& c : cases) {
    QProcess tool;
    tool.setProcessEnvironment(kit.env);
    tool.start(processkit::ZtemuUsb(), c.args);
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), c.exit) << c.args.join(u' ').toStdString();
  }
  // A scenario that is not valid: status 2 with the reason.
  Scenario(R"([{"driver": "ftdi"}])");
  const ProcessRun bad = Run(QStringLiteral("true"));
  EXPECT_EQ(bad.Exit, 2);
  EXPECT_TRUE(bad.Err.contains(QStringLiteral("serial"))) << bad.Err.toStdString();
}
