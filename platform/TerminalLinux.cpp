/*
 * Asks standard output's descriptor directly; resizes are caught by a SIGWINCH handler that only
 * sets a flag, which TerminalResizedSinceAsked reads and clears.
 */
#include "Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

namespace platform {
namespace {

volatile std::sig_atomic_t terminalResized = 0;

void OnTerminalResized(int) {
  terminalResized = 1;
}

}  // namespace

bool StdoutIsTerminal() {
  return ::isatty(STDOUT_FILENO) != 0;
}

std::optional<TerminalSize> StdoutTerminalSize() {
  winsize size{};
  // A reported width of 0 counts as no size, as a failed ioctl does.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return TerminalSize{size.ws_col, size.ws_row};
}

void WatchTerminalResizes() {
  struct sigaction action {};
  action.sa_handler = OnTerminalResized;
  ::sigemptyset(&action.sa_mask);
  // SA_RESTART keeps calls interrupted by a resize from failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &action, nullptr);
}

bool TerminalResizedSinceAsked() {
  if (terminalResized == 0) return false;
  terminalResized = 0;
  return true;
}

bool EnableTerminalEscapes() {
  return true;
}

void UseUtf8Output() {
  // The locale's terminal takes UTF-8 as it comes.
}

void RestoreTerminal() {}

void WriteToUser(std::FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

}  // namespace platform
