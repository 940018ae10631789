// ztflash.exe and the session's end: a console program whose process has loaded user32 is not
// told of a logoff through its console handler, so ztflash hears it through a hidden top-level
// window. During a flash it answers the session-end query "no"; when the session ends all the
// same, every run stops between sectors and its row is written before the window lets the
// session go on. The test sends what Windows sends, to the window of ztflash's process.
#include <windows.h>

#include <thread>

#include "ZtflashKit.h"
#include "tests/support/WaitUntil.h"

// Its cases take seconds each (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class ZtflashSessionEndSlow : public ZtflashTest {};

namespace {

// Windows waits this long for a window's answer before it counts the program as hung.
constexpr UINT kAnswerWaitMs = 30000;

HWND InhibitorWindowOf(qint64 processId) {
  for (HWND window = nullptr;;) {
    window = FindWindowExW(nullptr, window, L"ZemtrakPowerInhibitor", nullptr);
    DWORD process = 0;
    if (window == nullptr ||
        (GetWindowThreadProcessId(window, &process) != 0 && process == processId)) {
      return window;
    }
  }
}

}  // namespace

TEST_F(ZtflashSessionEndSlow, TheSessionsEndStopsEveryRunBetweenSectorsWithItsRow) {
  const QString report = Path(QStringLiteral("r.csv"));
  QByteArray out;
  QProcess* process = StartTwoFlashesUnderWay(4801, {"--report", report}, out);
  ASSERT_NE(process, nullptr);
  HWND window = nullptr;
  ASSERT_TRUE(
      WaitUntil([&] { return (window = InhibitorWindowOf(process->processId())) != nullptr; },
                kRunTimeoutMs, 50));

  DWORD_PTR answer = TRUE;
  ASSERT_NE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                                kAnswerWaitMs, &answer),
            0);
  EXPECT_EQ(answer, static_cast<DWORD_PTR>(FALSE)) << "a logoff in the middle of a flash";
  // The user logs off all the same.
  std::thread session([window] {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                        kAnswerWaitMs, &ignored);
  });
  RunOutput run = Finish(process);
  session.join();
  run.Out.prepend(out);
  ExpectBothFlashesStopped(run, report);
}
