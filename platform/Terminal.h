// The terminal on the program's standard output: whether there is one, its size, and whether it
// was resized, for the live view of the command line.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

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

// Windows: the console's output code page and modes go back to what the program found before
// UseUtf8Output or EnableTerminalEscapes changed them. It happens by itself when the program
// ends (every return from main, exit()), so the console that a ztflash ran in is left as it was
// for the next program; callers need not call it. Linux: nothing was changed.
void RestoreTerminal();

// Writes `text` (UTF-8) to `stream` (stdout or stderr) where the user who started the program
// sees it, for a program without a console of its own (the window on Windows is a GUI program):
// its --help, --version and start-up errors. Linux: the stream as it is. Windows: a stream bound
// to a pipe or a file gets the bytes; a console, or no stream at all (a GUI program started from
// a console has none), the console the program was started from, in UTF-16 whatever its code
// page. The program is attached to that console only while it writes, so it never hears that
// console's Ctrl+C or its closing.
void WriteToUser(std::FILE* stream, const std::string& text);

}  // namespace platform
