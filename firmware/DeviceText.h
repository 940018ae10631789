// Texts that a device sends (versions, answers) are shown in the log pane, written to log files
// and reports and printed on the operator's terminal. Control bytes in them would split a log
// line's fields or drive the terminal, so every place that shows or writes such a text takes it
// through here first.
#pragma once

#include <string>
#include <string_view>

// `text` with each control byte (0x00-0x1F and 0x7F) replaced by '?'. Bytes from 0x80 up are
// kept: they are the Windows-1251 letters of the devices' code page (or UTF-8).
std::string ReplaceControlBytes(std::string_view text);
