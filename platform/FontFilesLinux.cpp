/*
 * Answers from a fixed table of families and file paths: an unknown family gets none, and a listed
 * file counts only while a regular file stands there.
 */
#include "FontFiles.h"

#include <filesystem>
#include <system_error>

namespace platform {

namespace {

struct UnlistedFamily {
  const char* Family;
  std::vector<const char*> Files;
};

// Where Debian's fonts-wine puts its Tahoma, which fontconfig does not index.
const UnlistedFamily kUnlistedFamilies[] = {
    {"Tahoma", {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}},
};

}  // namespace

std::vector<std::string> UnlistedFontFiles(const std::string& family) {
  std::vector<std::string> files;
  for (const UnlistedFamily& unlisted : kUnlistedFamilies) {
    if (family != unlisted.Family) continue;
    for (const char* file : unlisted.Files) {
      std::error_code looked;
      // The error_code form: an unreadable folder counts as no file here instead of throwing.
      if (std::filesystem::is_regular_file(file, looked)) files.emplace_back(file);
    }
  }
  return files;
}

}  // namespace platform
