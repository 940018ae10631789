/*
 * Runs an unattended demonstration check on the main window. A timer polls the window every 200
 * ms. Once no scan or flash is running, it counts the boot-mode device panels whose status line
 * shows success or some other final text. When the counts reach the expected total, the timeout
 * passes or the window is closing, Finish prints the log, saves a picture of the window and closes
 * it; ExitCode then reports the outcome. The exit code starts at 1 and becomes 0 only on an exact
 * match.
 */
#include "DemoWatch.h"

#include <QCheckBox>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

#include "LogPane.h"
#include "MainWindow.h"
#include "app/DevicePanel.h"

namespace {

constexpr int kCheckIntervalMs = 200;
constexpr int kDefaultTimeoutSeconds = 300;

const QString kSuccessStatus = QStringLiteral("Обновление прошивки завершено успешно");
const QString kFlashingStatus = QStringLiteral("Обновление прошивки прибора...");

int EnvInt(const char* name, int fallback) {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue(name, &ok);
  // A variable that is unset or not an integer gives the fallback. A set value of 0 is kept as 0.
  return ok ? value : fallback;
}

}  // namespace

std::unique_ptr<DemoWatch> DemoWatch::FromEnvironment(MainWindow& form) {
  const QString path = qEnvironmentVariable("ZTLOADER_DEMO_SCREENSHOT");
  if (path.isEmpty()) return nullptr;
  return std::make_unique<DemoWatch>(form, path, EnvInt("ZTLOADER_DEMO_EXPECT", 0),
                                     EnvInt("ZTLOADER_DEMO_EXPECT_FAILED", 0),
                                     EnvInt("ZTLOADER_DEMO_TIMEOUT", kDefaultTimeoutSeconds));
}

DemoWatch::DemoWatch(MainWindow& form, QString screenshotPath, int expectOk, int expectFailed,
                     int timeoutSeconds)
    : form_(form),
      screenshotPath_(std::move(screenshotPath)),
      expectOk_(expectOk),
      expectFailed_(expectFailed),
      timeoutMs_(timeoutSeconds * 1000) {
  clock_.start();
  timer_ = new QTimer(this);
  timer_->setInterval(kCheckIntervalMs);
  connect(timer_, &QTimer::timeout, this, &DemoWatch::Check);
  timer_->start();
}

void DemoWatch::Check() {
  // Finish stops the timer, but a timeout already queued could still arrive. This guard keeps
  // Finish from running twice.
  if (finished_) return;
  if (form_.Closing()) {  // closed by other means: nothing more to wait for
    Finish(false);
    return;
  }
  if (clock_.elapsed() > timeoutMs_) {
    // A timeout forces exit code 1 inside Finish, whatever was counted.
    Finish(true);
    return;
  }
  // Returning leaves the count to the next tick; nothing is kept between ticks.
  if (form_.Poller.Scanning()) return;
  int ok = 0;
  int failed = 0;
  for (const Tracker& dev : form_.Poller.Devices()) {
    if (form_.Poller.Flashing(dev)) return;
    // Devices without a panel, or not in boot mode, are skipped and count toward neither total.
    if (form_.PanelOf(dev) == nullptr || !dev.BootMode()) continue;
    const QString status = form_.PanelOf(dev)->Status();
    if (status == kFlashingStatus) return;  // started, its end not handled yet
    if (status == kSuccessStatus) {
      ++ok;
    } else if (status != QStringLiteral("Прибор подключен")) {
      ++failed;  // the red outcome of a flash
    }
  }
  // At least one finished panel is needed, so with both expectations at 0 the run ends only by
  // timeout or closing. Example: expecting 2 ok and 1 failed, a count of 3 ok and 0 failed ends
  // the run with exit code 1.
  if (ok + failed >= expectOk_ + expectFailed_ && ok + failed > 0) {
    exitCode_ = (ok == expectOk_ && failed == expectFailed_) ? 0 : 1;
    Finish(false);
  }
}

void DemoWatch::Finish(bool timedOut) {
  finished_ = true;
  timer_->stop();
  for (qint64 i = 0; i < form_.Log().LineCount(); ++i) {
    std::printf("%s\n", form_.Log().LineText(i).toUtf8().constData());
  }
  if (timedOut) {
    std::printf("Demo: not every device finished within %d s\n", timeoutMs_ / 1000);
    exitCode_ = 1;
  }
  std::fflush(stdout);
  // When the window is already closing, no picture is taken. exitCode_ then stays as it was: 1
  // unless Check set it.
  if (!form_.Closing()) {
    if (!form_.grab().save(screenshotPath_)) {
      std::fprintf(stderr, "Demo: cannot write %s\n", screenshotPath_.toUtf8().constData());
      exitCode_ = 1;
    }
    form_.close();
  }
}
