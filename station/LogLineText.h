// A log line as the pane shows it and the daily log file keeps it: the device prefix, then the
// text. The one place where the two are put together, for the window and ztflash alike.
#pragma once

#include <QString>
#include <string>

#include "station/EventLine.h"

// The device prefix of a log line: "Прибор", a blank, the serial text as the device's library
// listed it, right-aligned in 7 places (control bytes as '?'), and a tab. Seven hyphens for a
// line that concerns no device (empty) and for the serial 0.
QString DevLogPrefix(const std::string& serialText);
// A number is no serial text (0 would make a text of a null pointer).
QString DevLogPrefix(long long serial) = delete;

// The line's prefix and its text (UTF-8), without a time stamp.
QString LogLineText(const EventLine& line);
