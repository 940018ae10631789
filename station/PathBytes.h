// A path that the program holds as 8-bit bytes (from the command line, an option, a text of Qt's
// as UTF-8) as the standard library's path. Linux: the bytes as they are, whatever their
// encoding. Windows: UTF-8, the code page that the programs' manifest gives every byte string;
// the standard library would read them in the system's older code page.
#pragma once

#include <filesystem>
#include <string>

std::filesystem::path PathFromBytes(const std::string& bytes);

// Whether `c` separates the folders of a path here ('/'; on Windows '\\' too).
bool IsPathSeparator(char c);
