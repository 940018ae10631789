// WM_DEVICECHANGE on a message-only window of a thread of its own: DBT_DEVICEARRIVAL and
// DBT_DEVICEREMOVECOMPLETE for USB device interfaces, asked for with RegisterDeviceNotificationW
// (a tracker plugged in, pulled out, or restarting into its bootloader, which leaves the bus and
// comes back). A message-only window gets no broadcasts, so Windows' DBT_DEVNODES_CHANGED, which
// goes to top-level windows, does not reach it; sent to it, it counts as a change all the same.
#include <windows.h>
// clang-format off
#include <dbt.h>
// clang-format on

#include <atomic>
#include <string>
#include <thread>

#include "UsbDeviceNotifications.h"
#include "WindowsText.h"

namespace platform {

namespace {

// GUID_DEVINTERFACE_USB_DEVICE, written out: its header needs the DDK's initguid set-up.
constexpr GUID kUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr wchar_t kNotificationWindowClass[] = L"ZemtrakUsbDeviceNotifications";

class WindowNotifications final : public UsbDeviceNotifications {
 public:
  WindowNotifications(Changed changed, Ended ended)
      : changed_(std::move(changed)), ended_(std::move(ended)) {}

  bool Open(std::string& error) {
    std::atomic<int> state{0};  // 1: listening, -1: failed (startError_ says why)
    thread_ = std::thread([this, &state] { Run(state); });
    while (state.load() == 0) Sleep(1);
    if (state.load() < 0) {
      thread_.join();
      error = startError_;
      return false;
    }
    return true;
  }

  ~WindowNotifications() override {
    if (thread_.joinable()) {
      PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
      thread_.join();
    }
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE &&
        (wParam == DBT_DEVNODES_CHANGED || wParam == DBT_DEVICEARRIVAL ||
         wParam == DBT_DEVICEREMOVECOMPLETE)) {
      auto* self = reinterpret_cast<WindowNotifications*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (self != nullptr) self->changed_();
      return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

 private:
  void Run(std::atomic<int>& state) {
    threadId_ = GetCurrentThreadId();
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WindowNotifications::WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kNotificationWindowClass;
    RegisterClassExW(&windowClass);  // fails harmlessly when an earlier notifier registered it
    HWND window = CreateWindowExW(0, kNotificationWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, instance, nullptr);
    if (window == nullptr) {
      startError_ = "the device notification window could not be made: " +
                    platform::SystemErrorText(GetLastError());
      state.store(-1);
      return;
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kUsbDeviceInterface;
    // Without it the window hears of no device change: a refusal is a failed start.
    HDEVNOTIFY registration =
        RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (registration == nullptr) {
      startError_ =
          "RegisterDeviceNotificationW failed: " + platform::SystemErrorText(GetLastError());
      DestroyWindow(window);
      state.store(-1);
      return;
    }
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue exists
    state.store(1);
    BOOL got = FALSE;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (got < 0)
      ended_("the device notification window's queue failed: " +
             platform::SystemErrorText(GetLastError()));
    UnregisterDeviceNotification(registration);
    DestroyWindow(window);
  }

  const Changed changed_;
  const Ended ended_;
  std::string startError_;  // written by the thread before it reports a failed start
  DWORD threadId_ = 0;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<UsbDeviceNotifications> UsbDeviceNotifications::Start(Changed changed, Ended ended,
                                                                      std::string& error) {
  auto notifications = std::make_unique<WindowNotifications>(std::move(changed), std::move(ended));
  if (!notifications->Open(error)) return nullptr;
  return notifications;
}

// Wine tells its programs of no USB device that they reach through a driver library of their
// own (the emulated bench's among them): there the device lists are watched instead. Wine is
// known by the entry point that its ntdll alone has.
bool UsbDeviceNotificationsAvailable() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

}  // namespace platform
