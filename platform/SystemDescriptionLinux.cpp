#include <langinfo.h>
#include <sys/utsname.h>

#include <fstream>
#include <string>

#include "SystemDescription.h"

namespace platform {
namespace {

// Where a distribution names itself (the second for systems without the first).
constexpr const char* kOsReleaseFiles[] = {"/etc/os-release", "/usr/lib/os-release"};

// The value of `key` in an os-release file, without its quotes; empty when it has none.
std::string OsReleaseValue(const char* path, const std::string& key) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

}  // namespace

SystemDescription DescribeSystem() {
  SystemDescription description;
  description.System = "Linux";
  utsname names{};
  if (uname(&names) == 0) description.Version = names.release;
  for (const char* file : kOsReleaseFiles) {
    description.Distribution = OsReleaseValue(file, "PRETTY_NAME");
    if (!description.Distribution.empty()) break;
  }
  if (const char* codeset = nl_langinfo(CODESET)) description.TextEncoding = codeset;
  return description;
}

}  // namespace platform
