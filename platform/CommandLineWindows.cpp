#include "CommandLine.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "WindowsText.h"

namespace platform {

std::vector<std::string> ProgramArguments(int argc, char* argv[]) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide != nullptr && count == argc) {
    for (int i = 0; i < count; ++i) args.push_back(Utf8FromWide(wide[i]));
  } else {
    // The C library split it otherwise (it treats a few quoting corners differently).
    args.assign(argv, argv + argc);
  }
  if (wide != nullptr) LocalFree(wide);
  return args;
}

}  // namespace platform
