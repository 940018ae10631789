// Device polling as the user sees it: devices found at start and flashed automatically, an
// application-mode device, unplugging, trackers that fail identification, a burst of notifications,
// and a tracker plugged in while a scan runs, without udev.
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringDecoder>

#include "tests/support/WindowFixture.h"

using ztemu::Driver;

namespace {

constexpr uint32_t kCpuId = 0x26013F37;  // the bench's default processor

QStringList FoundLines(int32_t serial, bool bootMode) {
  QStringList lines = {Prefix(serial) + "Прибор подключен",
                       Prefix(serial) + "Версия прошивки ZTQM-9.12"};
  if (bootMode) lines << Prefix(0) + "Версия загрузчика ZTQM-1.5";
  lines << Prefix(serial) + (bootMode ? "Идентификатор процессора 0x26013F37"
                                      : "Идентификатор процессора 0x00000000");
  lines << Prefix(serial) + (bootMode ? "Режим работы - Загрузчик" : "Режим работы - Прошивка");
  return lines;
}

}  // namespace

// Its cases that take seconds (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class WindowSlow : public WindowTest {};

TEST_F(WindowSlow, TwoBootloaderDevicesAtStartAreShownAndFlashedAutomatically) {
  const int ftdi = Plug(Driver::Ftdi, "5500250");
  const int qm = Plug(Driver::Qm, "4711");
  Open({}, /*autoFlash=*/true);
  ASSERT_TRUE(WaitForScan());

  ASSERT_EQ(form->Poller.Devices().size(), 2u);
  ASSERT_NE(Record(dkFtdi, "5500250"), std::nullopt);
  ASSERT_NE(Record(dkQm, "4711"), std::nullopt);
  EXPECT_EQ(PanelBox(Record(dkFtdi, "5500250"))->title(), "Прибор5500250");

  // Each device, as soon as it is identified: its five lines in black, then its flash starts
  // before anything else is said (the two are identified at once, so either may come first).
  for (const int32_t serial : {5500250, 4711}) {
    QStringList run = FoundLines(serial, true);
    run << Prefix(serial) + "Начинаем прошивку прибора";
    const int first = FindRun(run);
    ASSERT_GE(first, 0) << Lines().join(u'\n').toStdString();
    for (int i = first; i < first + run.size(); ++i) EXPECT_EQ(LineColour(i), kBlack) << i;
  }
  for (const Tracker& dev : form->Poller.Devices()) {
    EXPECT_FALSE(FlashButton(dev)->isEnabled());
    EXPECT_EQ(Status(dev), "Обновление прошивки прибора...");
    EXPECT_EQ(StatusColour(dev), kGreen);
  }

  ASSERT_TRUE(WaitForFlashes());
  for (const Tracker& dev : form->Poller.Devices()) {
    EXPECT_EQ(Status(dev), "Обновление прошивки завершено успешно");
    EXPECT_EQ(StatusColour(dev), kGreen);
    EXPECT_EQ(PanelControl<QProgressBar>(dev, "barProgress")->value(), 100);
    EXPECT_TRUE(FlashButton(dev)->isEnabled());
    const QRegularExpression done(QRegularExpression::escape(Prefix(dev.SerialNumber())) +
                                  R"(\(\s*\d+\)Прошивка завершена успешно)");
    const QStringList doneLines = Lines().filter(done);
    ASSERT_EQ(doneLines.size(), 1) << dev.SerialNumber();
    EXPECT_EQ(LineColour(Find(doneLines[0])), kBlack);
  }

  const std::vector<uint8_t> expected = FlashAfterBuiltinImage(kCpuId);
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(ztemu::ReadFlash(ftdi) == expected);
  EXPECT_TRUE(ztemu::ReadFlash(qm) == expected);
  EXPECT_EQ(ztemu::Breaches(ftdi) + ztemu::Breaches(qm), 0);
}

// An application's lines come in the order they happened: connected, asked to restart, its
// answer, then what identification found; in the day's file their stamps never go back.
TEST_F(WindowTest, ApplicationModeDeviceAsksToBeRepluggedAndIsNotFlashed) {
  const int id = Plug(Driver::Qm, "700", [](auto& c) { c.BootMode = false; });
  Open({}, /*autoFlash=*/true);
  Control<QCheckBox>("cbWritelogToFile")->setChecked(true);
  ASSERT_TRUE(WaitForScan());

  ASSERT_EQ(form->Poller.Devices().size(), 1u);
  const Tracker dev = form->Poller.Devices()[0];
  QStringList expected = FoundLines(700, false);
  expected.insert(1, Prefix(700) + "Отправляем команду запуска загрузчика");
  expected.insert(
      2, Prefix(700) + "Команда запуска загрузчика обработана. Переподключите устройство.");
  EXPECT_EQ(DeviceLines(700).join(u'\n').toStdString(), expected.join(u'\n').toStdString());
  const QStringList logs = QDir(Path(QStringLiteral("Logs"))).entryList(QDir::Files);
  ASSERT_EQ(logs.size(), 1);
  QFile file(Path(QStringLiteral("Logs/") + logs[0]));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QStringDecoder decode("windows-1251");
  QStringList stamps;
  QStringList fileLines;
  for (const QString& line : QString(decode(file.readAll())).split(QStringLiteral("\r\n"))) {
    if (!line.contains(Prefix(700))) continue;
    stamps << line.section(u'\t', 0, 0);  // "[dd.mm.yyyy hh:mm:ss.zzz]": one day sorts as text
    fileLines << line.section(u'\t', 1);
  }
  EXPECT_EQ(fileLines.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
  for (int i = 1; i < stamps.size(); ++i) {
    EXPECT_LE(stamps[i - 1], stamps[i])
        << "the stamp of " << fileLines[i].toStdString() << " goes back";
  }
  EXPECT_EQ(Find(Prefix(0) + "Версия загрузчика ZTQM-1.5"), -1);
  EXPECT_FALSE(FlashButton(dev)->isEnabled());
  EXPECT_TRUE(PanelControl<QLabel>(dev, "lblBootVer")->text().isEmpty());
  EXPECT_EQ(Status(dev), "Отключите прибор и подключите заново.");
  EXPECT_EQ(StatusColour(dev), kGreen);

  // Taking a device in starts its run there and then (automatic flashing): none began.
  EXPECT_FALSE(Flashing());
  bool restartSent = false;
  for (const ztemu::RequestRecord& r : ztemu::Requests(id)) {
    if (r.IsText && r.Text == "START_BOOT_LOADER") restartSent = true;
    EXPECT_FALSE(!r.IsText && r.AnswerStatus >= 0) << "the application answered packet " << r.Code;
  }
  EXPECT_TRUE(restartSent);
}

// An application that does not restart into its bootloader cannot be flashed: its panel says
// so in red (the log says why), and its button stays disabled.
TEST_F(WindowTest, ApplicationModeDeviceThatRefusesTheRestartShowsItInRed) {
  Plug(Driver::Qm, "702", [](auto& c) {
    c.BootMode = false;
    c.RestartAnswer = std::string("NO");
  });
  Open({}, /*autoFlash=*/true);
  ASSERT_TRUE(WaitForScan());
  const std::optional<Tracker> dev = Record(702);
  ASSERT_NE(dev, std::nullopt);
  EXPECT_EQ(Status(dev), "Загрузчик не запущен");
  EXPECT_EQ(StatusColour(dev), kRed);
  EXPECT_FALSE(FlashButton(dev)->isEnabled());
  const int why = Find(Prefix(702) + "Неизвестный ответ прибора: NO");
  ASSERT_GE(why, 0) << Lines().join(u'\n').toStdString();
  EXPECT_EQ(LineColour(why), kRed);
}

TEST_F(WindowTest, UnpluggedIdleDevicesDisappearAndTheDeviceAreaShrinks) {
  const std::map<int32_t, int> ids = {{101, Plug(Driver::Ftdi, "101")},
                                      {102, Plug(Driver::Qm, "102")}};
  Open();
  ASSERT_TRUE(WaitForScan());
  ASSERT_EQ(form->Poller.Devices().size(), 2u);
  EXPECT_EQ(Control<QWidget>("DevPanel")->minimumHeight(), 2 * 96);
  // The panel on top goes first: the one below moves up into its place.
  const int32_t top = form->Poller.Devices()[0].SerialNumber();
  const int32_t below = form->Poller.Devices()[1].SerialNumber();
  const int belowTop = PanelBox(Record(below))->y();

  ztemu::Unplug(ids.at(top));
  form->Poller.DeviceListChanged();
  ASSERT_TRUE(WaitForScan());
  ASSERT_EQ(form->Poller.Devices().size(), 1u);
  EXPECT_EQ(Record(top), std::nullopt);
  EXPECT_EQ(DeviceLines(top).last(), Prefix(top) + "Прибор отключен");
  EXPECT_EQ(LineColour(Find(Prefix(top) + "Прибор отключен")), kBlack);
  EXPECT_EQ(Control<QWidget>("DevPanel")->minimumHeight(), 96);
  EXPECT_TRUE(WaitUntil([&] { return PanelBox(Record(below))->y() < belowTop; }, 5000));

  ztemu::Unplug(ids.at(below));
  form->Poller.DeviceListChanged();
  ASSERT_TRUE(WaitForScan());
  EXPECT_TRUE(form->Poller.Devices().empty());
  EXPECT_EQ(Control<QWidget>("DevPanel")->minimumHeight(), 90);
}

// One serial number on both libraries gives two records; the one that goes is the one removed.
TEST_F(WindowTest, DeviceUnpluggedDuringItsFlashReportsTheOutcomeThenGoes) {
  Plug(Driver::Ftdi, "303");
  const int id = Plug(Driver::Qm, "303");
  Open();
  ASSERT_TRUE(WaitForScan());
  ASSERT_EQ(form->Poller.Devices().size(), 2u) << Lines().join(u'\n').toStdString();
  const std::optional<Tracker> stays = Record(dkFtdi, "303");
  const std::optional<Tracker> goes = Record(dkQm, "303");
  ASSERT_NE(stays, std::nullopt);
  ASSERT_NE(goes, std::nullopt);
  FlashButton(goes)->click();
  ASSERT_TRUE(WaitUntil(
      [&] { return PanelControl<QProgressBar>(goes, "barProgress")->value() > 5; }, 30000));

  // The device goes and a scan finds it gone: its run is stopped after its sector, and the
  // record leaves once the run has reported its outcome.
  ztemu::Unplug(id);
  form->Poller.StartScan();
  ASSERT_TRUE(form->Poller.Scanning());
  ASSERT_TRUE(WaitUntil([&] { return !form->Poller.Scanning(); }, 10000));
  const std::vector<Tracker> listed = form->Poller.Devices();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), *stays), 1)
      << "the record of the tracker still plugged in went";

  ASSERT_TRUE(WaitForFlashes());
  const QStringList lines = DeviceLines(303);
  EXPECT_EQ(lines.count(Prefix(303) + "Прибор отключен"), 1);
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines.last(), Prefix(303) + "Прибор отключен");
  EXPECT_TRUE(lines[lines.size() - 2].contains(
      QRegularExpression(R"(\(\s*\d+\)Ошибка (6|11) при прошивке\. Последний код ответа)")))
      << lines[lines.size() - 2].toStdString();
  EXPECT_EQ(LineColour(Find(lines[lines.size() - 2])), kRed);
  ASSERT_EQ(form->Poller.Devices().size(), 1u);
  EXPECT_EQ(form->Poller.Devices()[0], *stays);
  EXPECT_EQ(PanelBox(stays)->title(), "Прибор303");
  EXPECT_EQ(Control<QWidget>("DevPanel")->minimumHeight(), 96);
}

// Two trackers whose serial numbers are equal, both flashing: the one pulled after its first
// part is reported gone, and the other one, still plugged in, is flashed to the end and stays,
// through later scans too.
TEST_F(WindowTest, PullingOneOfTwoTrackersWithOneSerialNumberLeavesTheOtherFlashing) {
  struct Case {
    const char* Name;
    Driver PulledDriver;
    const char* PulledSerial;
    Driver StaysDriver;
    const char* StaysSerial;
  };
  const Case cases[] = {
      {"FTDI tracker 21 and the maker's tracker 21", Driver::Ftdi, "21", Driver::Qm, "21"},
      {"two FTDI trackers whose serials are not numbers", Driver::Ftdi, "FT12AB", Driver::Ftdi,
       "FT34CD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ztemu::Reset();
    Plug(c.PulledDriver, c.PulledSerial, [](auto& config) { config.DisconnectAfterParts = 1; });
    const int stays = Plug(c.StaysDriver, c.StaysSerial);
    Open({}, /*autoFlash=*/true);
    // Both are taken in, each when its own identification ends.
    ASSERT_TRUE(WaitUntil([&] { return form->Poller.Devices().size() == 2u; }, 20000))
        << Lines().join(u'\n').toStdString();
    const std::optional<Tracker> goes =
        Record(c.PulledDriver == Driver::Ftdi ? dkFtdi : dkQm, c.PulledSerial);
    const std::optional<Tracker> remains =
        Record(c.StaysDriver == Driver::Ftdi ? dkFtdi : dkQm, c.StaysSerial);
    ASSERT_NE(goes, std::nullopt);
    ASSERT_NE(remains, std::nullopt);
    const QString pulled = QString::fromUtf8(c.PulledSerial);
    const QString kept = QString::fromUtf8(c.StaysSerial);

    // The pulled tracker's run ends on its own; the next scan comes while the other one flashes.
    ASSERT_TRUE(WaitUntil([&] { return !form->Poller.Flashing(*goes); }, 30000));
    ASSERT_TRUE(form->Poller.Flashing(*remains)) << "the other flash ended too soon";
    form->Poller.DeviceListChanged();
    ASSERT_TRUE(WaitForScan());
    ASSERT_TRUE(WaitForFlashes(120000));

    ASSERT_EQ(form->Poller.Devices().size(), 1u);
    ASSERT_EQ(form->Poller.Devices()[0], *remains)
        << "the record of the tracker still plugged in went";
    EXPECT_FALSE(form->Poller.FlashingGoneDevice(*remains));
    EXPECT_EQ(Status(remains), "Обновление прошивки завершено успешно");
    const std::vector<uint8_t> expected = FlashAfterBuiltinImage(kCpuId);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(ztemu::ReadFlash(stays) == expected);
    EXPECT_EQ(ztemu::Breaches(stays), 0);
    const QStringList lines = DeviceLines(pulled);
    EXPECT_EQ(lines.count(Prefix(pulled) + "Прибор отключен"), 1)
        << lines.join(u'\n').toStdString();
    if (pulled != kept) {
      EXPECT_EQ(DeviceLines(kept).count(Prefix(kept) + "Прибор отключен"), 0);
    }
    EXPECT_EQ(Lines().filter(QRegularExpression(R"(Ошибка 11 при прошивке)")).size(), 0);

    // Later scans keep the tracker that stayed, and find nothing new.
    form->Poller.DeviceListChanged();
    ASSERT_TRUE(WaitForScan());
    ASSERT_EQ(form->Poller.Devices().size(), 1u);
    ASSERT_EQ(form->Poller.Devices()[0], *remains);
    EXPECT_FALSE(form->Poller.FlashingGoneDevice(*remains));
    EXPECT_EQ(Lines().count(Prefix(pulled) + "Прибор подключен") +
                  (pulled != kept ? Lines().count(Prefix(kept) + "Прибор подключен") : 0),
              2);
    form.reset();
  }
}

// One tracker that cannot be opened or answers nothing keeps no other out: each is named in red
// under its own serial with the scan's error, and the good trackers are taken in and flashed at
// once. The failed one is tried again at the next scan: pulled, and a good tracker with its
// serial plugged in at its place, that one is taken in and flashed.
TEST_F(WindowSlow, SlowTrackersThatFailIdentificationKeepNoOtherOut) {
  const auto mute = [](auto& c) {
    c.Firmware.reset();
    c.Bootloader.reset();
    c.CpuId.reset();
  };
  // The same bench without the failing trackers first: how long the good ones take to appear.
  Plug(Driver::Ftdi, "1111");
  Plug(Driver::Qm, "2222");
  QElapsedTimer clock;
  clock.start();
  Open({}, /*autoFlash=*/true);
  ASSERT_TRUE(WaitUntil([&] { return form->Poller.Devices().size() == 2; }, 30000));
  const qint64 aloneMs = clock.elapsed();
  ASSERT_TRUE(WaitForFlashes());
  form.reset();
  ztemu::Reset();

  Plug(Driver::Ftdi, "1111");
  Plug(Driver::Qm, "2222");
  const int refuses = Plug(Driver::Ftdi, "FT801", [](auto& c) { c.OpenFails = true; });
  const int silent = Plug(Driver::Ftdi, "9999", mute);
  clock.restart();
  Open({}, /*autoFlash=*/true);
  ASSERT_TRUE(WaitUntil([&] { return form->Poller.Devices().size() == 2; }, 30000))
      << Lines().join(u'\n').toStdString();
  const qint64 besideMs = clock.elapsed();
  ASSERT_TRUE(WaitForScan());
  ASSERT_TRUE(WaitForFlashes());

  // Taken in as soon as they answered, long before the silent one gave up: its attempts alone
  // take 8 s, and one after another the good ones would have waited for them.
  // At least a second to compare with: a start-up that load stretches is no fault, and the
  // silent tracker's attempts, in turn, would cost 8 s.
  EXPECT_LT(besideMs, 4 * std::max<qint64>(aloneMs, 1000)) << aloneMs << " ms alone";
  for (const auto& [driver, serial] : {std::pair{dkFtdi, "1111"}, std::pair{dkQm, "2222"}}) {
    const std::optional<Tracker> dev = Record(driver, serial);
    ASSERT_NE(dev, std::nullopt) << serial;
    EXPECT_EQ(Status(dev), "Обновление прошивки завершено успешно");
  }
  const auto failureLine = [&](const char* serial, int code) {
    const QStringList found = Lines().filter(QRegularExpression(
        "^" + QRegularExpression::escape(Prefix(QString::fromUtf8(serial))) +
        QStringLiteral(R"(\(\s*\d+\)Ошибка %1 поиске новых устройств\. Последний код ответа )"
                       R"(прибора 0$)")
            .arg(code)));
    // Said once: the window tries it again by itself, and the same failure is not said again.
    EXPECT_LE(found.size(), 1) << serial;
    return found.isEmpty() ? -1 : Find(found[0]);
  };
  const int refusedAt = failureLine("FT801", 7);
  const int silentAt = failureLine("9999", 8);
  ASSERT_GE(refusedAt, 0) << Lines().join(u'\n').toStdString();
  ASSERT_GE(silentAt, 0) << Lines().join(u'\n').toStdString();
  EXPECT_EQ(LineColour(refusedAt), kRed);
  EXPECT_EQ(LineColour(silentAt), kRed);
  EXPECT_LT(Find(Prefix(1111) + "Прибор подключен"), silentAt);
  EXPECT_LT(Find(Prefix(2222) + "Прибор подключен"), silentAt);
  EXPECT_TRUE(ztemu::Requests(refuses).empty());

  // Tried again by the window itself, a second after its failure; then a good tracker in the
  // silent one's place.
  const auto attempts = [&] {
    int opens = 0;
    for (const ztemu::CallRecord& call : ztemu::CallLog(silent))
      opens += call.Function == "FT_OpenEx";
    return opens;
  };
  const int attemptsBefore = attempts();
  EXPECT_TRUE(WaitUntil([&] { return attempts() > attemptsBefore; }, 30000, 100));
  ztemu::Unplug(silent);
  const int replacement = Plug(Driver::Ftdi, "9999");
  form->Poller.DeviceListChanged();
  ASSERT_TRUE(WaitUntil([&] { return Record(dkFtdi, "9999").has_value(); }, 30000))
      << Lines().join(u'\n').toStdString();
  ASSERT_TRUE(WaitForFlashes());
  EXPECT_EQ(Status(Record(dkFtdi, "9999")), "Обновление прошивки завершено успешно");
  EXPECT_EQ(ztemu::Breaches(replacement), 0);
}

// Each notification of a burst comes once a good part of the scan timer's interval has passed since
// the one before, so a timer that was started but not restarted would fire inside the burst.
// When load stretches a gap until the timer fires anyway, that burst shows nothing and another
// one is tried, with another device.
TEST_F(WindowTest, BurstOfNotificationsGivesOneScan) {
  Open();
  ASSERT_TRUE(WaitForScan());
  const int gapMs = kDevTimerIntervalMs * 3 / 10;
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    ztemu::ClearLogs();
    const int32_t serial = 55 + attempt;
    Plug(Driver::Ftdi, std::to_string(serial));
    bool timerRan = false;
    for (int i = 0; i < 5 && !timerRan; ++i) {
      form->Poller.DeviceListChanged();
      const int left = form->Poller.ScanPendingMs();
      WaitUntil(
          [&] {
            return !form->Poller.ScanPending() || form->Poller.ScanPendingMs() <= left - gapMs;
          },
          10000);
      timerRan = !form->Poller.ScanPending();
    }
    ASSERT_TRUE(WaitForScan());
    if (timerRan) continue;
    // A second scan would be asked for by the first one's end (a change told while it listed),
    // and WaitForScan waits for it too: the count below sees it.

    int scans = 0;
    for (const ztemu::CallRecord& call : ztemu::CallLog(-1))
      if (call.Function == "FT_CreateDeviceInfoList") ++scans;
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(DeviceLines(serial).count(Prefix(serial) + "Прибор подключен"), 1);
    return;
  }
  FAIL() << "The scan timer fired inside each of " << kAttempts << " bursts of notifications";
}

// A scan whose FTDI list failed once, or was given up after every attempt met an entry that the
// library was still enumerating, says nothing about the FTDI trackers: their runs go on to success
// and they stay. A tracker of the other library that was really unplugged is still reported gone.
TEST_F(WindowSlow, FtdiFlashesOutliveAFailedOrBusyFtdiList) {
  const std::pair<const char*, bool> cases[] = {{"an entry enumerated through every attempt", true},
                                                {"one failed list call", false}};
  for (const auto& [name, busy] : cases) {
    SCOPED_TRACE(name);
    ztemu::Reset();
    std::vector<int32_t> serials;
    for (int32_t serial = 901; serial <= 908; ++serial) {
      serials.push_back(serial);
      Plug(Driver::Ftdi, std::to_string(serial));
    }
    const int gone = Plug(Driver::Qm, "990", [](auto& c) { c.BootMode = false; });
    Open({}, true);
    ASSERT_TRUE(WaitForScan());
    ASSERT_EQ(form->Poller.Devices().size(), 9u) << Lines().join(u'\n').toStdString();
    for (int32_t serial : serials) ASSERT_TRUE(form->Poller.Flashing(*Record(serial)));

    int busyId = -1;
    if (busy) {
      busyId = Plug(Driver::Ftdi, "0", [](auto& c) { c.EnumeratingMs = 600'000; });
    } else {
      ztemu::SetCallFailure("FT_CreateDeviceInfoList", 4, 1);
    }
    ztemu::Unplug(gone);
    form->Poller.StartScan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Poller.Scanning(); }, 30000));
    if (busy) ztemu::Unplug(busyId);
    ASSERT_TRUE(WaitForFlashes(180000));

    for (int32_t serial : serials) {
      SCOPED_TRACE(serial);
      const std::optional<Tracker> dev = Record(serial);
      ASSERT_NE(dev, std::nullopt);
      EXPECT_EQ(Status(dev), QStringLiteral("Обновление прошивки завершено успешно"));
      EXPECT_FALSE(DeviceLines(serial).contains(Prefix(serial) + "Прибор отключен"));
    }
    EXPECT_EQ(Record(990), std::nullopt);
    EXPECT_TRUE(DeviceLines(990).contains(Prefix(990) + "Прибор отключен"));
    EXPECT_EQ(Lines().count(Prefix(0) + "Ошибка в драйвере"), busy ? 0 : 1);
    form.reset();
  }
}

// What the station cannot have from the system is one line each in the log, and the trackers
// are still flashed: a udev monitor that cannot be made (tests/support/FailingUdevMonitor.cpp)
// leaves the device lists watched; no system bus leaves the machine free to sleep.
TEST_F(WindowSlow, WhatTheSystemCannotGiveIsOneLineEachAndTrackersAreStillFlashed) {
  const char* names[] = {"ZTLOADER_HOTPLUG", "ZTTEST_UDEV_MONITOR_FAILS",
                         "DBUS_SYSTEM_BUS_ADDRESS"};
  std::vector<std::optional<QByteArray>> saved;
  for (const char* name : names) {
    saved.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
  }
  qputenv("ZTLOADER_HOTPLUG", "udev");
  qputenv("ZTTEST_UDEV_MONITOR_FAILS", "1");
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus").toUtf8());
  Open({SmallImageFile()}, true);
  ASSERT_TRUE(WaitForScan());
  // Plugged in after the first scan: only the device lists can tell of them.
  Plug(Driver::Qm, "4701");
  ASSERT_TRUE(WaitUntil([&] { return Record(4701).has_value(); }, 30000))
      << Lines().join(u'\n').toStdString();
  ASSERT_TRUE(WaitForFlashes());
  Plug(Driver::Ftdi, "4702");
  ASSERT_TRUE(WaitUntil([&] { return Record(4702).has_value(); }, 30000));
  ASSERT_TRUE(WaitForFlashes());
  EXPECT_EQ(Status(Record(4701)), kFlashDoneStatus);
  EXPECT_EQ(Status(Record(4702)), kFlashDoneStatus);
  const QStringList notices = Lines().filter(QRegularExpression(
      QStringLiteral("^") + QRegularExpression::escape(Prefix(0)) +
      QStringLiteral(
          "(Уведомления системы об устройствах USB недоступны|Компьютер может уснуть)")));
  ASSERT_EQ(notices.size(), 2) << Lines().join(u'\n').toStdString();
  EXPECT_TRUE(notices[0].contains(QStringLiteral("udev monitor"))) << notices[0].toStdString();
  EXPECT_TRUE(notices[1].contains(QStringLiteral("system bus"))) << notices[1].toStdString();
  form.reset();
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) {
      qputenv(names[i], *saved[i]);
    } else {
      qunsetenv(names[i]);
    }
  }
}

// Without udev, the device lists are read on a thread of their own, also while a scan runs. A
// tracker plugged in after the scan listed its library is seen there, and its notification
// must not be lost to the scan that is still identifying others: it is told once the scan is
// over, and the next scan finds the tracker.
TEST_F(WindowSlow, ATrackerPluggedWhileAScanIdentifiesIsFoundWithoutUdev) {
  const QByteArray hotplug = qgetenv("ZTLOADER_HOTPLUG");
  qputenv("ZTLOADER_HOTPLUG", "poll");
  Open();
  // The first scan, then the watcher's first reading, which counts as a change, and the scan
  // that follows it. On the empty bench each lists the FTDI library once: the third list is the
  // scan that the watcher's reading brought (or a later reading, after it).
  ASSERT_TRUE(WaitForScan());
  const auto ftdiLists = [] {
    int lists = 0;
    for (const ztemu::CallRecord& call : ztemu::CallLog(-1))
      lists += call.Function == "FT_CreateDeviceInfoList";
    return lists;
  };
  ASSERT_TRUE(WaitUntil([&] { return ftdiLists() >= 3; }, 30000)) << ftdiLists() << " lists";
  ASSERT_TRUE(WaitForScan());

  // Trackers that never answer keep the scan identifying for a while.
  std::vector<int> slow;
  for (int32_t serial = 31; serial <= 34; ++serial) {
    slow.push_back(Plug(Driver::Qm, std::to_string(serial), [](auto& c) {
      c.BootMode = false;
      c.Firmware.reset();
    }));
  }
  form->Poller.StartScan();
  ASSERT_TRUE(WaitUntil([&] { return !ztemu::CallLog(slow[0]).empty(); }, 10000))
      << "the scan has listed and identifies";
  Plug(Driver::Qm, "35");
  ASSERT_TRUE(form->Poller.Scanning()) << "the scan ended before the tracker was plugged in";

  EXPECT_TRUE(WaitUntil([&] { return Record(35).has_value(); }, 30000))
      << Lines().join(u'\n').toStdString();
  form.reset();
  if (hotplug.isNull()) {
    qunsetenv("ZTLOADER_HOTPLUG");
  } else {
    qputenv("ZTLOADER_HOTPLUG", hotplug);
  }
}

// A tracker with the longest serial the maker's library lists (20 characters) in the window's
// font: the window widens until its panel is whole in the device area, nothing cut at the right
// edge and no sideways scrolling; on a screen too narrow for that, the window takes the screen's
// width and the device area scrolls sideways to the panel's edge. Narrowing the window by hand
// cannot cut the panel either.
TEST_F(WindowTest, APanelWithALongSerialIsWholeInTheWindow) {
  Plug(Driver::Qm, "ZTQM2403WX0000004711");
  Open();
  form->resize(680, form->height());
  ASSERT_TRUE(WaitForScan());
  const std::optional<Tracker> dev = Record(dkQm, "ZTQM2403WX0000004711");
  ASSERT_NE(dev, std::nullopt);
  ServeEventsFor(100);
  const auto* area = Control<QScrollArea>("ScrollBox1");
  const QGroupBox* box = PanelBox(dev);
  const int needed = box->minimumWidth() + 2 * 3 + area->verticalScrollBar()->sizeHint().width();
  const int screen = form->screen()->availableGeometry().width();
  if (needed + 40 <= screen) {
    for (const char* name : {"lblSerial", "lblBootVer", "btnFlash", "barProgress"}) {
      const QWidget* control = PanelControl<QWidget>(dev, name);
      const QRect inView(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
      EXPECT_TRUE(area->viewport()->rect().contains(inView))
          << name << " at " << inView.x() << ".." << inView.right() << " in a view "
          << area->viewport()->width() << " wide";
    }
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
  } else {
    EXPECT_EQ(form->width(), screen - 40);
    EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
    EXPECT_GE(area->horizontalScrollBar()->maximum() + area->viewport()->width(),
              box->geometry().right());
  }
  form->resize(500, form->height());
  ServeEventsFor(100);
  EXPECT_GE(form->width(), std::min(needed, screen - 40));
}
