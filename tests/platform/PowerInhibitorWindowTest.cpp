// The power inhibitor's hidden window on Windows: while held, the thread keeps the system
// required, a shutdown block reason is set, and the session-end query is answered "no"; a
// session that ends all the same is told to the holder, and its end waits for the release.
// Under Wine only the calls can be seen, not their effect: the test reads them through the
// platform's seam (ObservePowerCalls) and sends the messages that Windows would.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/PowerInhibitor.h"

namespace {

// Long enough for a thread to be scheduled under Wine on a loaded machine.
constexpr int kWaitMs = 10000;
// How long the test makes sure that the session's end is still waiting.
constexpr int kStillWaitingMs = 300;
constexpr char kReason[] = "Идёт прошивка приборов";

class PowerInhibitorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ObservePowerCalls([this](const std::string& call) {
      const std::lock_guard lock(mutex);
      calls.push_back(call);
      changed.notify_all();
    });
    platform::PowerInhibitor::Callbacks callbacks;
    callbacks.SessionEnding = [this] {
      const std::lock_guard lock(mutex);
      ++sessionEnds;
      changed.notify_all();
    };
    inhibitor = platform::PowerInhibitor::Start(std::move(callbacks), "test", kReason);
    ASSERT_NE(inhibitor, nullptr);
    // Its window: a top-level one of this process, which the session's messages reach.
    for (HWND found = nullptr;;) {
      found = FindWindowExW(nullptr, found, L"ZemtrakPowerInhibitor", nullptr);
      DWORD process = 0;
      if (found == nullptr) break;
      if (GetWindowThreadProcessId(found, &process) != 0 && process == GetCurrentProcessId()) {
        window = found;
        break;
      }
    }
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    inhibitor.reset();
    platform::ObservePowerCalls({});
  }

  // Waits until the calls seen hold `call`.
  bool WaitForCall(const std::string& call) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
      for (const std::string& seen : calls) {
        if (seen == call) return true;
      }
      return false;
    });
  }
  std::vector<std::string> Calls() {
    const std::lock_guard lock(mutex);
    return calls;
  }
  LRESULT QueryEndSession() { return SendMessageW(window, WM_QUERYENDSESSION, 0, 0); }

  std::unique_ptr<platform::PowerInhibitor> inhibitor;
  HWND window = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  int sessionEnds = 0;
};

TEST_F(PowerInhibitorWindowTest, HeldItKeepsTheSystemRequiredAndBlocksTheSessionEnd) {
  EXPECT_EQ(QueryEndSession(), TRUE) << "nothing held: the session may end";

  inhibitor->Hold();
  ASSERT_TRUE(WaitForCall(std::string("ShutdownBlockReasonCreate(") + kReason + ")"));
  EXPECT_EQ(QueryEndSession(), FALSE);
  inhibitor->Release();
  ASSERT_TRUE(WaitForCall("ShutdownBlockReasonDestroy"));
  EXPECT_EQ(QueryEndSession(), TRUE);
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "WM_QUERYENDSESSION -> TRUE",
                         "SetThreadExecutionState(ES_CONTINUOUS|ES_SYSTEM_REQUIRED)",
                         std::string("ShutdownBlockReasonCreate(") + kReason + ")",
                         "WM_QUERYENDSESSION -> FALSE",
                         "SetThreadExecutionState(ES_CONTINUOUS)",
                         "ShutdownBlockReasonDestroy",
                         "WM_QUERYENDSESSION -> TRUE",
                     }));
}

TEST_F(PowerInhibitorWindowTest, ASessionThatEndsAllTheSameWaitsForTheRelease) {
  inhibitor->Hold();
  ASSERT_TRUE(WaitForCall("SetThreadExecutionState(ES_CONTINUOUS|ES_SYSTEM_REQUIRED)"));
  // Windows sends it and goes on once every window has answered.
  std::atomic<bool> answered{false};
  std::thread session([&] {
    SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    answered.store(true);
  });
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
      return sessionEnds == 1;
    })) << "the holder was not told";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kStillWaitingMs));
  EXPECT_FALSE(answered.load()) << "the session ended before the release";
  inhibitor->Release();
  session.join();
  EXPECT_TRUE(answered.load());
  EXPECT_TRUE(WaitForCall("SetThreadExecutionState(ES_CONTINUOUS)"));
}

}  // namespace
