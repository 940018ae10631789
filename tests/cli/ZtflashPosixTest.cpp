// ztflash as a station uses it, where the station's side is Linux's: signals sent to it, the
// rig's control socket, a shell's pipeline, the window beside it.
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <map>

#include "ZtflashKit.h"
#include "tests/support/LogindMock.h"
#include "tests/support/WaitUntil.h"

// Its cases take seconds each (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class ZtflashPosixSlow : public ZtflashTest {};

TEST_F(ZtflashPosixSlow, SigintStopsEveryRunBetweenSectorsAndReportsNoneAsSuccess) {
  const QString report = Path(QStringLiteral("r.csv"));
  QByteArray out;
  QProcess* process = StartTwoFlashesUnderWay(601, {"--report", report}, out);
  ASSERT_NE(process, nullptr);
  ::kill(static_cast<pid_t>(process->processId()), SIGINT);
  ::kill(static_cast<pid_t>(process->processId()), SIGINT);  // a second one changes nothing
  RunOutput run = Finish(process);
  run.Out.prepend(out);
  ExpectBothFlashesStopped(run, report);
  for (const auto& e : Events(run.Out)) {
    if (e.at("event") == "summary") {
      EXPECT_EQ(e.at("flashed"), "0");
    }
  }
  for (const auto& row : ReportRows(report, nullptr)) EXPECT_EQ(row.at("#columns"), "14");
}

TEST_F(ZtflashPosixSlow, TheWindowAndZtflashNeverHoldTheDevicesTogether) {
  if (processkit::Loader().isEmpty()) GTEST_SKIP() << "built without the window";
  Bench("[]");
  const QString lockFile = Path(QStringLiteral("ZTUSBFirmwareLoaderBaseMutex.lock"));

  // ztflash first: a second ztflash and a window both leave.
  QProcess* station = Start({"flash", "--watch"});
  ASSERT_TRUE(processkit::WaitForFile(lockFile));
  const RunOutput second = Run({"list"});
  EXPECT_EQ(second.Exit, 5);
  EXPECT_TRUE(second.Err.contains("another ztflash")) << second.Err.toStdString();

  ExpectWindowLeavesNamingZtflash(StartWindow(env));

  ::kill(static_cast<pid_t>(station->processId()), SIGTERM);
  EXPECT_EQ(Finish(station).Exit, 130);

  // The window first: ztflash leaves with 5. The lock file stays after ztflash; the window's
  // socket, made once it holds the lock, says that it does.
  const QString windowSocket = Path(QStringLiteral("ZTUSBFirmwareLoaderBaseMutex"));
  QProcess* window = StartWindow(env);
  ASSERT_TRUE(processkit::WaitForFile(windowSocket));
  const RunOutput refused = Run({"flash"});
  EXPECT_EQ(refused.Exit, 5);
  EXPECT_TRUE(refused.Err.contains("window")) << refused.Err.toStdString();
  window->terminate();
  EXPECT_TRUE(window->waitForFinished(kRunTimeoutMs));
}

TEST_F(ZtflashPosixSlow, CountWaitsForTrackersPluggedInLaterAndEndsWhenTheyAreFlashed) {
  Bench("[]");
  const QString socket = Path(QStringLiteral("rig.sock"));
  env.insert(QStringLiteral("ZTEMU_CONTROL"), socket);
  const QString report = Path(QStringLiteral("r.csv"));
  QProcess* station = Start({"flash", "--count", "2", "--json", "--report", report});
  ASSERT_TRUE(processkit::WaitForBench(socket));
  EXPECT_TRUE(Rig(socket, {"plug", QString::fromStdString(Dev("qm", 801, Dump(801)))}));
  // The first is found and flashed while the station keeps waiting for the second.
  QByteArray out;
  ASSERT_TRUE(WaitForOutput(station, out, R"("event":"start","serial":"801")"))
      << out.toStdString();
  EXPECT_TRUE(Rig(socket, {"plug", QString::fromStdString(Dev("ftdi", 802, Dump(802)))}));

  RunOutput run = Finish(station);
  run.Out.prepend(out);
  EXPECT_EQ(run.Exit, 0) << run.Out.toStdString() << run.Err.toStdString();
  EXPECT_EQ(ReportRows(report, nullptr).size(), 2u);
  EXPECT_TRUE(DumpHoldsImage(DumpPath(801)));
  EXPECT_TRUE(DumpHoldsImage(DumpPath(802)));
}

// What the station cannot have from the system is said once, and nothing fails for it: a udev
// monitor that cannot be made (tests/support/FailingUdevMonitor.cpp, preloaded) leaves the
// device lists watched, and a tracker plugged in later is found and flashed; no system bus
// leaves the machine free to sleep. With --json the first is an event, otherwise a line on
// stderr.
TEST_F(ZtflashPosixSlow, WhatTheSystemCannotGiveIsSaidOnceAndTheTrackersAreStillFlashed) {
  env.insert(QStringLiteral("ZTLOADER_HOTPLUG"), QStringLiteral("udev"));
  env.insert(QStringLiteral("ZTTEST_UDEV_MONITOR_FAILS"), QStringLiteral("1"));
  env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZT_FAILING_UDEV_MONITOR));
  env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
             QStringLiteral("unix:path=") + Path(QStringLiteral("no-bus")));
  const QString socket = Path(QStringLiteral("rig.sock"));
  env.insert(QStringLiteral("ZTEMU_CONTROL"), socket);
  Bench("[]");
  QProcess* station = Start({"flash", "--json", "--count", "1", "--timeout", "90"});
  QByteArray out;
  ASSERT_TRUE(WaitForOutput(station, out, R"("event":"hotplug")")) << out.toStdString();
  ASSERT_TRUE(processkit::WaitForBench(socket));
  EXPECT_TRUE(Rig(socket, {"plug", QString::fromStdString(Dev("qm", 4601, Dump(4601)))}));
  RunOutput run = Finish(station);
  run.Out.prepend(out);
  EXPECT_EQ(run.Exit, 0) << run.Out.toStdString() << run.Err.toStdString();
  EXPECT_TRUE(DumpHoldsImage(DumpPath(4601)));
  std::vector<std::map<std::string, std::string>> hotplug;
  for (const auto& e : Events(run.Out)) {
    if (e.at("event") == "hotplug") hotplug.push_back(e);
  }
  ASSERT_EQ(hotplug.size(), 1u) << run.Out.toStdString();
  EXPECT_EQ(hotplug[0].at("source"), "device lists");
  EXPECT_TRUE(QString::fromStdString(hotplug[0].at("reason")).contains("udev monitor"))
      << hotplug[0].at("reason");
  EXPECT_FALSE(run.Err.contains("device notifications")) << "said twice" << run.Err.toStdString();
  EXPECT_EQ(run.Err.count("cannot be kept from sleeping"), 1) << run.Err.toStdString();

  // Without --json: one line on stderr.
  env.remove(QStringLiteral("ZTEMU_CONTROL"));
  Bench("[" + Dev("ftdi", 4602) + ", " + Dev("qm", 4603) + "]");
  const RunOutput plain = Run({"flash", "--count", "2", "--timeout", "90"});
  EXPECT_EQ(plain.Exit, 0) << plain.Out.toStdString() << plain.Err.toStdString();
  EXPECT_EQ(plain.Err.count("device notifications are not available"), 1)
      << plain.Err.toStdString();
  EXPECT_EQ(plain.Err.count("cannot be kept from sleeping"), 1) << plain.Err.toStdString();
}

// A shutdown that logind announces (PrepareForShutdown(true), from logind's mock on a bus of
// the test's own) stops every run between sectors: its end line goes to the day's log and its
// row to the report, and ztflash ends as on SIGTERM. logind's locks, held while the runs went
// on, are given back.
TEST_F(ZtflashPosixSlow, AShutdownThatLogindAnnouncesStopsEveryRunWithItsEndLogged) {
  LogindMock logind;
  const std::string problem = logind.Start();
  ASSERT_EQ(problem, "");
  env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromStdString(logind.Address()));
  const QString report = Path(QStringLiteral("r.csv"));
  const QString logs = Path(QStringLiteral("station"));
  QByteArray out;
  QProcess* process = StartTwoFlashesUnderWay(4901, {"--report", report, "--log-dir", logs}, out);
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return logind.Inhibitors().size() == 2; }, LogindMock::kStartWaitMs,
                        LogindMock::kBusPollMs))
      << "no locks while flashing";
  ASSERT_TRUE(logind.PrepareForShutdown());
  RunOutput run = Finish(process);
  run.Out.prepend(out);
  ExpectBothFlashesStopped(run, report);
  const QString log = DayLog(logs);
  for (const char* serial : {"4901", "4902"}) {
    EXPECT_TRUE(log.contains(QStringLiteral("Прибор %1\t(").arg(QLatin1String(serial), 7)) &&
                log.contains(QStringLiteral("Ошибка 11 при прошивке")))
        << serial << ":\n"
        << log.toStdString();
  }
  EXPECT_EQ(log.count(QStringLiteral("Ошибка 11 при прошивке")), 2) << log.toStdString();
  EXPECT_TRUE(WaitUntil([&] { return logind.Inhibitors().empty(); }, LogindMock::kStartWaitMs,
                        LogindMock::kBusPollMs));
}

TEST_F(ZtflashPosixSlow, AReaderThatGoesAwayDoesNotEndTheFlashes) {
  Bench("[" + Dev("ftdi", 901, Dump(901)) + ", " + Dev("qm", 902, Dump(902)) + "]");
  const QString report = Path(QStringLiteral("r.csv"));
  const QString status = Path(QStringLiteral("status"));
  // `ztflash flash | head -1`, with SIGPIPE at its default as a shell starts it (this process
  // may ignore it, and an ignored signal stays ignored across exec).
  QProcess shell;
  shell.setProcessEnvironment(env);
  shell.start(QStringLiteral("/bin/sh"),
              {"-c",
               "{ /usr/bin/env --default-signal=PIPE \"$0\" flash --report \"$1\"; "
               "echo $? > \"$2\"; } | head -1",
               Program(), report, status});
  ASSERT_TRUE(shell.waitForFinished(kRunTimeoutMs));
  QFile exit(status);
  ASSERT_TRUE(exit.open(QIODevice::ReadOnly));
  EXPECT_EQ(exit.readAll().trimmed(), "0");
  EXPECT_EQ(ReportRows(report, nullptr).size(), 2u);
  EXPECT_TRUE(DumpHoldsImage(DumpPath(901)));
  EXPECT_TRUE(DumpHoldsImage(DumpPath(902)));
}
