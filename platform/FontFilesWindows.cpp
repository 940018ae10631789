#include "FontFiles.h"

namespace platform {

std::vector<std::string> UnlistedFontFiles(const std::string& /*family*/) {
  return {};
}

}  // namespace platform
