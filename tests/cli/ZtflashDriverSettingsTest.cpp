// The FTDI chip's latency timer that ztflash sets at every open: FtdiLatencyMs of the settings
// file beside the program, as the window reads it, and --ftdi-latency over it, on either FTDI
// path. Judged by the timer as the bench's chip holds it after the open.
#include <signal.h>
#include <sys/stat.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "ZtflashKit.h"
#include "emulator/ControlClient.h"

namespace {

class ZtflashDriverSettingsSlow : public ZtflashTest {
 protected:
  // The latency timer of the bench's tracker `serial`, as the chip holds it; -1 when the bench
  // did not answer.
  static int ChipLatencyMs(const QString& socket, const QString& serial) {
    ztemu::ControlExchange reply;
    std::string error;
    if (!ztemu::AskBench(socket.toStdString(), R"({"command": "list"})", reply, error)) return -1;
    const QJsonObject listed =
        QJsonDocument::fromJson(QByteArray::fromStdString(reply.Line)).object();
    for (const QJsonValue device : listed.value("devices").toArray()) {
      if (device["serial"].toString() == serial) return device["latency_ms"].toInt(-1);
    }
    return -1;
  }
};

TEST_F(ZtflashDriverSettingsSlow, TheLatencyTimerIsTheOptionsOverTheSettingsFile) {
  // A copy of the program with a settings file of its own beside it, as the window keeps it.
  const QString copy = Path(QStringLiteral("ztflash"));
  ASSERT_TRUE(QFile::copy(Program(), copy));
  program = copy;
  // The chip starts at its power-on 16 ms; restarting the application opens and identifies the
  // tracker and ends there, so the open's setting is what the chip holds.
  Bench("[" + Dev("ftdi", "7001", R"("mode": "app", "latency_ms": 16)") + "]");
  struct Case {
    QByteArray settings;  // [COMMON] keys beside the program
    QStringList options;
    int chipMs;
  };
  const Case cases[] = {
      {"", {}, 2},  // the program's own
      {"", {"--ftdi-latency", "9"}, 9},
      {"FtdiLatencyMs=12\r\n", {}, 12},
      {"FtdiLatencyMs=12\r\nFtdiDriver=libftdi\r\n", {}, 12},
      {"FtdiLatencyMs=12\r\n", {"--ftdi-latency=5", "--ftdi-driver", "libftdi"}, 5},
      // A value the program does not know is said and not used.
      {"ftdilatencyms=0\r\n", {}, 2},
  };
  for (const Case& c : cases) {
    const std::string which = c.settings.toStdString() + c.options.join(' ').toStdString();
    SCOPED_TRACE(which);
    ASSERT_TRUE(processkit::WriteFile(Path("ZTDEZezazo.ini"), "[COMMON]\r\n" + c.settings));
    const QString socket = Path(QStringLiteral("rig%1.sock").arg(&c - cases));
    env.insert(QStringLiteral("ZTEMU_CONTROL"), socket);
    QProcess* station = Start(QStringList{"flash", "--watch", "--json"} + c.options);
    QByteArray out;
    ASSERT_TRUE(WaitForOutput(station, out, R"("event":"restarted")")) << out.toStdString();
    EXPECT_EQ(ChipLatencyMs(socket, "7001"), c.chipMs);
    ::kill(static_cast<pid_t>(station->processId()), SIGTERM);
    const RunOutput run = Finish(station);
    EXPECT_EQ(run.Exit, 130) << run.Err.toStdString();
    if (c.settings.startsWith("ftdilatencyms=0")) {
      EXPECT_TRUE(run.Err.contains("FtdiLatencyMs=0 is not a number of ms from 1 to 255"))
          << run.Err.toStdString();
    }
  }
}

// A FIFO where the settings file would be is not opened: the command starts and ends as
// without a settings file.
TEST_F(ZtflashDriverSettingsSlow, AFifoInPlaceOfTheSettingsFileIsNotWaitedFor) {
  const QString copy = Path(QStringLiteral("ztflash"));
  ASSERT_TRUE(QFile::copy(Program(), copy));
  program = copy;
  ASSERT_EQ(::mkfifo(Path("ZTDEZezazo.ini").toLocal8Bit().constData(), 0600), 0);
  Bench("[]");
  const RunOutput list = Run({"list"});
  EXPECT_EQ(list.Exit, 4) << list.Err.toStdString();  // no tracker found
}

}  // namespace
