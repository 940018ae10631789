#include "Terminal.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "WindowsText.h"

namespace platform {
namespace {

// Older headers lack the flag (Windows 10 and later).
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

// The size last seen, packed as columns << 16 | rows; 0 before the watch starts.
std::atomic<unsigned> lastSize{0};

HANDLE Stdout() {
  return GetStdHandle(STD_OUTPUT_HANDLE);
}

// The console as the program found it, before the program changed its output code page or the
// mode of its screen buffer; put back at exit.
struct FoundConsole {
  bool Remembered = false;
  UINT OutputCodePage = 0;  // 0: not known
  bool HasOutputMode = false;
  DWORD OutputMode = 0;
};
std::mutex foundMutex;
FoundConsole found;

// Once, before the first change: what is there now, and the promise to put it back at exit.
void RememberConsole() {
  const std::lock_guard lock(foundMutex);
  if (found.Remembered) return;
  found.Remembered = true;
  found.OutputCodePage = GetConsoleOutputCP();
  found.HasOutputMode = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &found.OutputMode) != 0;
  std::atexit(RestoreTerminal);
}

// Whether `handle` leads nowhere: a GUI program started from a console has no streams.
bool LeadsNowhere(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE ||
         GetFileType(handle) == FILE_TYPE_UNKNOWN;
}

// The text with the console's line ends, as UTF-16.
std::wstring ConsoleText(const std::string& text) {
  std::wstring wide = WideFromUtf8(text);
  std::wstring lines;
  for (const wchar_t c : wide) {
    if (c == L'\n') lines += L'\r';
    lines += c;
  }
  return lines;
}

unsigned Packed(const TerminalSize& size) {
  return static_cast<unsigned>(size.Columns) << 16 | static_cast<unsigned>(size.Rows & 0xFFFF);
}

}  // namespace

bool StdoutIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(Stdout(), &mode) != 0;
}

std::optional<TerminalSize> StdoutTerminalSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(Stdout(), &info)) return std::nullopt;
  // The visible window, not the scroll-back buffer behind it.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (columns <= 0) return std::nullopt;
  return TerminalSize{columns, rows};
}

void WatchTerminalResizes() {
  if (const auto size = StdoutTerminalSize()) lastSize = Packed(*size);
}

bool TerminalResizedSinceAsked() {
  const auto size = StdoutTerminalSize();
  if (!size) return false;
  const unsigned now = Packed(*size);
  return lastSize.exchange(now) != now;
}

bool EnableTerminalEscapes() {
  DWORD mode = 0;
  if (!GetConsoleMode(Stdout(), &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  RememberConsole();
  return SetConsoleMode(Stdout(), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void UseUtf8Output() {
  if (GetConsoleOutputCP() == CP_UTF8) return;
  RememberConsole();
  SetConsoleOutputCP(CP_UTF8);
}

void RestoreTerminal() {
  const std::lock_guard lock(foundMutex);
  if (!found.Remembered) return;
  found.Remembered = false;
  // What was written in UTF-8 reaches the console before the code page goes back.
  std::fflush(stdout);
  std::fflush(stderr);
  if (found.OutputCodePage != 0) SetConsoleOutputCP(found.OutputCodePage);
  if (found.HasOutputMode) SetConsoleMode(Stdout(), found.OutputMode);
}

void WriteToUser(std::FILE* stream, const std::string& text) {
  const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!LeadsNowhere(handle) && !GetConsoleMode(handle, &mode)) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
    return;
  }
  // "Access denied" is the answer when the process has a console already (Wine gives one to a
  // GUI program started from a console): that one is written to.
  const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
  if (!attached && GetLastError() != ERROR_ACCESS_DENIED) return;
  const HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (console != INVALID_HANDLE_VALUE) {
    const std::wstring lines = ConsoleText(text);
    DWORD written = 0;
    WriteConsoleW(console, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
    CloseHandle(console);
  }
  if (attached) FreeConsole();
}

}  // namespace platform
