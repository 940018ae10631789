// Writing firmware images and test bodies with ztimage.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

struct PackOptions {
  std::string versionText;
  std::optional<std::string> dateText;  // a date field (and the date flag) only when given
  std::string bodyPath;
  std::string outPath;
  bool force = false;  // write even an image the loader would refuse
};

// Exit code: 0 written, 1 refused or an I/O failure.
int PackImage(const PackOptions& options, std::ostream& out, std::ostream& err);

// A deterministic body of `size` bytes that looks like an encoded firmware body: no 512-byte
// part of it is blank (all 0xFF). Exit code: 0 written, 1 on an I/O failure.
int WriteTestBody(uint32_t size, const std::string& outPath, std::ostream& err);
