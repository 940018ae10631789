// Appending to a file that several processes append to at once (a station's report): each
// append is whole or not at all, and appends of two processes never interleave. Only regular
// files are written: a path that names anything else (a FIFO, a folder, a device) is refused
// without waiting for it.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Asked, with the milliseconds waited so far, each time the lock was found held by another
// appender; false gives the wait up. Empty: wait as long as it takes.
using KeepWaiting = std::function<bool(int waitedMs)>;

// Opens `path` for appending without waiting for it (made when missing: Linux mode 0666 less the
// umask, so the umask decides who else may append), refuses it unless it is a regular file,
// takes an exclusive lock on it that every appender takes (waiting while `keepWaiting` says so),
// and writes `bytes`, led by `headerWhenEmpty` when the file is empty. A write that stops short
// (a full disk) is cut back to the file's old length, so the file always ends where a whole
// append ended. Returns the reason when the file could not be opened or locked or the bytes
// were not written; empty on success. Empty `bytes` only make sure the file exists with its
// header.
// Windows: readers are not locked out while a row is appended; a file that another program
// holds (a sharing or lock violation) is tried again for a few seconds, and the reason then says
// that another program holds it.
std::string AppendWholeUnderLock(const std::string& path, const std::string& headerWhenEmpty,
                                 const std::string& bytes, const KeepWaiting& keepWaiting = {});

// As AppendWholeUnderLock, for a file that one process appends to at a time (the day's log):
// without the lock, and others may read or delete the file meanwhile.
std::string AppendWhole(const std::string& path, const std::string& bytes);

}  // namespace platform
