// Font files that the system has but does not list among its fonts, for a program to add to its
// own: on Debian, the Tahoma that Wine's fonts package installs, which fontconfig does not
// index. Windows lists every font it has.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The files of `family` that are there and not listed (regular and bold first); none when the
// system lists what it has of `family`, or has none.
std::vector<std::string> UnlistedFontFiles(const std::string& family);

}  // namespace platform
