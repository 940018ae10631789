// UTF-8 and UTF-16 for the Windows implementations: the program's texts are UTF-8, the system's
// wide calls take UTF-16. Windows builds only.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
// The system's words for an error code (GetLastError), in UTF-8, without the trailing line end.
// `insert` fills the message's "%1" (the file in "Bad EXE format for %1").
std::string SystemErrorText(DWORD error, const std::string& insert = {});

}  // namespace platform
