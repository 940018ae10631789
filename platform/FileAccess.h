// Whether this user may write where the program is about to write, asked before any work
// starts, so that a station never does work whose records it cannot keep.
#pragma once

#include <string>

namespace platform {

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

}  // namespace platform
