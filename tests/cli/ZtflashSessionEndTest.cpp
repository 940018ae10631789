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
  Bench("[" + Dev("ftdi", 4801) + ", " + Dev("qm", 4802) + "]");
  const QString report = Path(QStringLiteral("r.csv"));
  QProcess* process = Start({"flash", "--json", "--report", report});
  QByteArray out;
  ASSERT_TRUE(processkit::WaitForOutput(*process, out, [](const QByteArray& all) {
    return all.count("\"percent\":10}") >= 2;
  })) << out.toStdString();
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
  EXPECT_EQ(run.Exit, 130) << run.Err.toStdString();
  int done = 0;
  for (const auto& e : Events(run.Out)) {
    if (e.at("event") != "done") continue;
    ++done;
    EXPECT_EQ(e.at("result_code"), "11") << run.Out.toStdString();
  }
  EXPECT_EQ(done, 2);
  const auto rows = ReportRows(report, nullptr);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) EXPECT_EQ(row.at("result"), "stopped");
}
