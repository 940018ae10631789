// The terminal on the program's standard output: whether there is one, its size, and whether it
// was resized, for the live view of the command line.
#pragma once

#include <optional>

namespace platform {

struct TerminalSize {
  int Columns = 0;
  int Rows = 0;
};

bool StdoutIsTerminal();
// The size of the terminal on standard output; nothing when it is not a terminal.
std::optional<TerminalSize> StdoutTerminalSize();

// Starts noticing resizes of that terminal (Linux: SIGWINCH; Windows: the console's size is
// compared at each question).
void WatchTerminalResizes();
// True once after each resize since the last question; cheap enough to ask every few
// milliseconds.
bool TerminalResizedSinceAsked();

// Makes the terminal act on the escape sequences that redraw the live view in place: nothing to
// do on Linux; Windows' console needs virtual terminal processing switched on. False when the
// terminal cannot, and plain lines are to be written instead.
bool EnableTerminalEscapes();

// Makes the terminal show the program's output, which is UTF-8, as such: nothing to do on Linux;
// Windows' console is switched from its OEM code page to UTF-8.
void UseUtf8Output();

}  // namespace platform
