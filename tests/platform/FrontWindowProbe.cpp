// The front of the desktop, for the window's test under Wine (scripts/lib/demo-windows), which
// has no other way to ask Windows which window is in front:
//   test_front_window front         prints the title of the foreground window, in UTF-8
//   test_front_window close-front   asks the foreground window to close (WM_CLOSE)
#include <windows.h>

#include <cstring>
#include <string>

namespace {

constexpr int kLongestTitle = 512;

std::string TitleOf(HWND window) {
  wchar_t title[kLongestTitle] = {};
  const int length = window != nullptr ? GetWindowTextW(window, title, kLongestTitle) : 0;
  if (length <= 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, title, length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, title, length, text.data(), bytes, nullptr, nullptr);
  return text;
}

// Bytes as they are: the C runtime's text mode would not change UTF-8, but says nothing of it.
void PrintLine(const std::string& text) {
  const std::string line = text + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const HWND front = GetForegroundWindow();
  if (argc == 2 && std::strcmp(argv[1], "front") == 0) {
    PrintLine(TitleOf(front));
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "close-front") == 0) {
    if (front == nullptr) return 1;
    PrintLine(TitleOf(front));
    return PostMessageW(front, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  PrintLine("usage: test_front_window front | close-front");
  return 2;
}
