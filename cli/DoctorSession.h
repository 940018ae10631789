// `ztflash doctor`: the station checks itself and says what stands between it and its trackers.
// A fixed table of checks, run in order, each printed as soon as it has run (a text block, or a
// JSON line with --json). The trackers are looked at only while the loader's lock is held, and
// left alone when another loader holds it; nothing on a tracker is restarted, erased or written.
#pragma once

#include <cstdio>

#include "CliOptions.h"

// Runs every check, writes them to `out`, and returns the exit status: 0 when no check failed,
// 1 when one did.
int RunDoctor(const CliOptions& options, std::FILE* out);
