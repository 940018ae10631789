// Unattended demonstration runs of the program (scripts/demo without a display).
//
// Switched on by the environment variable ZTLOADER_DEMO_SCREENSHOT=<png path>. The program runs
// as usual; the watch waits until no scan and no flash is running and the device panels show
// ZTLOADER_DEMO_EXPECT successful flashes and ZTLOADER_DEMO_EXPECT_FAILED reported failures
// (default 0), or until ZTLOADER_DEMO_TIMEOUT seconds (default 300) have passed. It then prints
// the log to stdout, saves a picture of the window, closes it, and gives the exit code: 0 when
// exactly the expected numbers of panels ended in success and in failure, 1 otherwise.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <memory>

class MainWindow;
class QTimer;

class DemoWatch : public QObject {
  Q_OBJECT
 public:
  // Null unless the environment asks for a demonstration run.
  static std::unique_ptr<DemoWatch> FromEnvironment(MainWindow& form);

  DemoWatch(MainWindow& form, QString screenshotPath, int expectOk, int expectFailed,
            int timeoutSeconds);
  int ExitCode() const { return exitCode_; }

 private:
  void Check();
  void Finish(bool timedOut);

  MainWindow& form_;
  QString screenshotPath_;
  int expectOk_;
  int expectFailed_;
  int timeoutMs_;
  QElapsedTimer clock_;
  QTimer* timer_ = nullptr;
  int exitCode_ = 1;
  bool finished_ = false;
};
