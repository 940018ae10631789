// Paths as the program holds them (8-bit strings: on Linux the bytes the system gave, whatever
// their encoding; on Windows UTF-8, whatever the system's ANSI code page), and what the program
// asks of the files they name: whether this user may write where the program is about to write,
// asked before any work starts, so that a station never does work whose records it cannot keep;
// and reading a file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace platform {

// A path the program holds as the standard library's path (Windows: UTF-16 from UTF-8; the
// standard library would read the bytes in the ANSI code page).
std::filesystem::path PathFromBytes(const std::string& bytes);

// Whether `c` separates the folders of a path here ('/'; on Windows '\\' too).
bool IsPathSeparator(char c);

// Why this process may not write the file at `path`, or, for a folder, make and write files in
// it, as the system decides it (permissions, access lists, a read-only file system), in the
// system's words; empty when it may.
std::string WriteAccessProblem(const std::string& path, bool folder);

// What stands at `path` when it is there and is not a regular file, in words: "a directory",
// "a FIFO", "a socket", "a device", "a symbolic link" (links followed only with `followLinks`),
// "a symbolic link to nothing". The program writes regular files only: anything else may block
// an open or a write for good (a FIFO without a reader) or is not what the user meant. Empty
// when nothing is there or a regular file is.
std::string NonRegularFileKind(const std::string& path, bool followLinks);
// Opens `path` to read its bytes ("rb"): Linux, the path's bytes whatever their encoding;
// Windows, UTF-8 through the wide API, whatever the ANSI code page. Null with errno set when it
// cannot.
std::FILE* OpenFileToRead(const std::string& path);

// Makes the one folder `path` (its parent is there). `userOnly`: for the user alone. Linux gives
// such a folder mode 0700, any other the user's umask; Windows gives every new folder the access
// list its parent passes on (under the user's profile, the user's alone), whichever is asked.
// False when it was not made, also when something is there already.
bool MakeOneFolder(const std::string& path, bool userOnly);

// The line end of the text files that the system's own programs write and read: LF on Linux,
// CR LF on Windows (Notepad expects it).
const char* SystemLineEnd();

}  // namespace platform
