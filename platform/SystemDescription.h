// What the program runs on, in words, for a station that checks itself: the system, its version,
// and the code page or character set that texts pass through.
#pragma once

#include <string>

namespace platform {

struct SystemDescription {
  std::string System;        // "Linux", "Windows"
  std::string Version;       // Linux: the kernel's release; Windows: "10.0.19045"
  std::string Distribution;  // Linux: the distribution's name; Windows: "Wine 8.0" under Wine
  // Windows: the ANSI code page in effect for the program (65001 is UTF-8, as the program's
  // manifest asks from Windows 10 1903 on); 0 on Linux.
  unsigned AnsiCodePage = 0;
  std::string TextEncoding;  // Linux: the locale's character set ("UTF-8"); Windows: empty
};

SystemDescription DescribeSystem();

}  // namespace platform
