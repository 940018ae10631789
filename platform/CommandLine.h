// The program's command line as the program holds its texts: Linux, the arguments' own bytes,
// whatever their encoding; Windows, UTF-8 taken from the wide (UTF-16) command line, so that a
// Cyrillic path arrives whole whatever the system's ANSI code page (the manifest's UTF-8 code
// page is ignored by Windows before 10 1903, and a narrow argv then holds '?' for what code
// page 1252 lacks).
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments of main, the program's name first, one for each of argv[0..argc). Windows falls
// back to argv's bytes when the wide command line splits into another number of arguments.
std::vector<std::string> ProgramArguments(int argc, char* argv[]);

}  // namespace platform
