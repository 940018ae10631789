// Formatting of log lines, for the workers and the front ends alike.
#pragma once

#include <cstdarg>
#include <string>

#include "LogKind.h"

// Formats printf-style into a buffer of the format's own length plus 2048 characters (UTF-8
// characters, not bytes); longer output is cut to that size.
std::string FormatLogText(const char* format, va_list args);
// The same with the arguments given directly.
std::string FormatLogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
