// What ztflash checks before it touches any tracker: that the report and the log directory can
// be written, so a station never flashes a hub whose records would be lost.
#pragma once

#include <string>

#include "platform/SharedFileAppend.h"

// The report file opens for appending (it is made, with its header, when it is new). False with
// `error` saying which file and why. Another station's lock on it is waited for as `keepWaiting`
// says.
bool CheckReportFile(const std::string& path, std::string& error,
                     const platform::KeepWaiting& keepWaiting);
// DIR/Logs exists or can be made, and this user may make and write files in it (and write the
// day's file when it is there already). False with `error` saying which directory and why.
bool CheckLogDir(const std::string& dir, std::string& error);
