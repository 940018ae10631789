// Whether this user may write where the program is about to write, asked before any work
// starts, so that a station never does work whose records it cannot keep.
#pragma once

#include <string>

namespace platform {

// Why this process may not write the file at `path`, or, for a folder, make and write files in
// it, as the system decides it (permissions, access lists, a read-only file system), in the
// system's words; empty when it may.
std::string WriteAccessProblem(const std::string& path, bool folder);

}  // namespace platform
