#include "Terminal.h"

#include <windows.h>

#include <atomic>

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
  return SetConsoleMode(Stdout(), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void UseUtf8Output() {
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace platform
