// The execution state and a hidden top-level window, both of a thread of the inhibitor's own:
// SetThreadExecutionState holds only while the thread that set it lives, and a shutdown block
// reason can only be set by the thread that made its window. Top-level, not message-only: only
// top-level windows are asked whether the session may end. Hold and Release reach the thread
// as thread messages, so that the machine is kept awake even where no window can be made (no
// desktop: Wine without a display driver); the session's end is then not heard.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "PowerInhibitor.h"
#include "WindowsText.h"

namespace platform {
namespace {

constexpr wchar_t kPowerWindowClass[] = L"ZemtrakPowerInhibitor";
// Posted to the thread by Hold and Release.
constexpr UINT kHoldMessage = WM_APP + 1;
constexpr UINT kReleaseMessage = WM_APP + 2;

// user32's block reason calls, looked up at run time: a system (or Wine) without them still
// runs the program, and the answer to the session-end query blocks all the same.
using BlockReasonCreate = BOOL(WINAPI*)(HWND, LPCWSTR);
using BlockReasonDestroy = BOOL(WINAPI*)(HWND);

template <class Function>
Function User32Entry(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 == nullptr
             ? nullptr
             : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

std::mutex g_observerMutex;
std::function<void(const std::string&)> g_observer;

void Observe(const std::string& call) {
  const std::lock_guard lock(g_observerMutex);
  if (g_observer) g_observer(call);
}

class WindowInhibitor final : public PowerInhibitor {
 public:
  WindowInhibitor(Callbacks callbacks, const std::string& why)
      : callbacks_(std::move(callbacks)), why_(WideFromUtf8(why)) {}

  bool Open() {
    released_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (released_ == nullptr) return false;
    std::atomic<int> state{0};  // 1: running, -1: failed
    thread_ = std::thread([this, &state] { Run(state); });
    while (state.load() == 0) Sleep(1);
    if (state.load() < 0) {
      thread_.join();
      return false;
    }
    return true;
  }

  ~WindowInhibitor() override {
    if (thread_.joinable()) {
      // A session's end that waits for the release waits no more.
      SetEvent(released_);
      PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
      thread_.join();
    }
    if (released_ != nullptr) CloseHandle(released_);
  }

  void Hold() override {
    ResetEvent(released_);
    PostThreadMessageW(threadId_, kHoldMessage, 0, 0);
  }
  void Release() override {
    // Directly as well: the thread may be waiting for it inside WM_ENDSESSION.
    SetEvent(released_);
    PostThreadMessageW(threadId_, kReleaseMessage, 0, 0);
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<WindowInhibitor*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      LRESULT result = 0;
      if (self->Handle(message, wParam, lParam, result)) return result;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  bool Handle(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
      case WM_QUERYENDSESSION:
        // "No" while a flash runs; the system shows the block reason beside the program.
        result = held_ ? FALSE : TRUE;
        Observe(std::string("WM_QUERYENDSESSION -> ") + (held_ ? "FALSE" : "TRUE"));
        return true;
      case WM_ENDSESSION:
        // The session ends after all once this returns: the runs stop between sectors and log
        // their ends meanwhile.
        if (wParam != FALSE && held_) {
          Observe("WM_ENDSESSION");
          if (callbacks_.SessionEnding) callbacks_.SessionEnding();
          WaitForSingleObject(released_, kSessionEndWaitMs);
        }
        (void)lParam;
        result = 0;
        return true;
      default:
        return false;
    }
  }

  void Take() {
    held_ = true;
    const EXECUTION_STATE before = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    Observe("SetThreadExecutionState(ES_CONTINUOUS|ES_SYSTEM_REQUIRED)");
    if (before == 0) Unavailable("SetThreadExecutionState failed");
    if (window_ == nullptr) return;
    if (const auto create = User32Entry<BlockReasonCreate>("ShutdownBlockReasonCreate")) {
      create(window_, why_.c_str());
      Observe("ShutdownBlockReasonCreate(" + Utf8FromWide(why_) + ")");
    }
  }

  void Drop() {
    held_ = false;
    SetThreadExecutionState(ES_CONTINUOUS);
    Observe("SetThreadExecutionState(ES_CONTINUOUS)");
    if (window_ == nullptr) return;
    if (const auto destroy = User32Entry<BlockReasonDestroy>("ShutdownBlockReasonDestroy")) {
      destroy(window_);
      Observe("ShutdownBlockReasonDestroy");
    }
  }

  void Unavailable(const std::string& reason) {
    if (unavailableSaid_) return;
    unavailableSaid_ = true;
    if (callbacks_.Unavailable) callbacks_.Unavailable(reason);
  }

  void Run(std::atomic<int>& state) {
    threadId_ = GetCurrentThreadId();
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue exists
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WindowInhibitor::WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kPowerWindowClass;
    RegisterClassExW(&windowClass);  // fails harmlessly when an earlier inhibitor registered it
    // Never shown: WS_POPUP without WS_VISIBLE, and no taskbar button.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kPowerWindowClass, L"Zemtrak", WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, instance, nullptr);
    if (window_ != nullptr) {
      SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    state.store(1);
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (message.hwnd == nullptr && message.message == kHoldMessage) {
        if (!held_) Take();
      } else if (message.hwnd == nullptr && message.message == kReleaseMessage) {
        if (held_) Drop();
      } else {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    if (held_) Drop();
    if (window_ != nullptr) DestroyWindow(window_);
  }

  const Callbacks callbacks_;
  const std::wstring why_;
  HANDLE released_ = nullptr;  // set while nothing is held
  // Written by the thread before it reports its start; the window may be null (no desktop).
  DWORD threadId_ = 0;
  HWND window_ = nullptr;
  // The thread's own.
  bool held_ = false;
  bool unavailableSaid_ = false;
  std::thread thread_;  // last: it ends before the members it uses go
};

}  // namespace

std::unique_ptr<PowerInhibitor> PowerInhibitor::Start(Callbacks callbacks, const std::string& who,
                                                      const std::string& why) {
  (void)who;  // Windows shows the program's own name beside the reason
  auto inhibitor = std::make_unique<WindowInhibitor>(std::move(callbacks), why);
  if (!inhibitor->Open()) return nullptr;
  return inhibitor;
}

void ObservePowerCalls(std::function<void(const std::string& call)> observer) {
  const std::lock_guard lock(g_observerMutex);
  g_observer = std::move(observer);
}

}  // namespace platform
