// Appending to a file that several processes append to at once (a station's report): each
// append is whole or not at all, and appends of two processes never interleave.
#pragma once

#include <string>

namespace platform {

// Opens `path` for appending (made when missing: Linux mode 0666 less the umask, so the umask
// decides who else may append), takes an exclusive lock on it that every appender takes, and
// writes `bytes`, led by `headerWhenEmpty` when the file is empty. A write that stops short (a
// full disk) is cut back to the file's old length, so the file always ends where a whole append
// ended. Returns the system's reason when the file could not be opened or the bytes were not
// written; empty on success. Empty `bytes` only make sure the file exists with its header.
// Windows: readers are not locked out while a row is appended; a file that another program
// holds (a sharing or lock violation) is tried again for a few seconds, and the reason then says
// that another program holds it.
std::string AppendWholeUnderLock(const std::string& path, const std::string& headerWhenEmpty,
                                 const std::string& bytes);

}  // namespace platform
