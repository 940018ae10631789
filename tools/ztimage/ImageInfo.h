// What ztimage reports about an image: its header fields and the loader's verdict.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "firmware/FirmwareVersion.h"

// The loader's verdict, from the loader's own parser.
struct ImageVerdict {
  bool accepted = false;
  std::vector<std::string> lines;  // error lines the loader logs, in order
  std::string fault;               // why it is refused; empty when accepted
  FirmwareVersion version;
  uint32_t bodyBytes = 0;
};
ImageVerdict JudgeImage(const std::vector<uint8_t>& image);

// Prints the header fields and the verdict; true when the loader accepts the image. A file too
// long for the 31-bit size field is judged by its size alone (`fileSize`, `bytes` empty). The
// file's SHA-256 (ztflash's image_sha256) is printed for a file read whole.
bool PrintImageInfo(const std::string& name, const std::vector<uint8_t>& bytes, uint64_t fileSize,
                    std::ostream& out);

// One "name:   value" line of the report.
void PrintField(std::ostream& out, const char* name, const std::string& value);

// Text with bytes outside printable ASCII shown as \xNN, between double quotes.
std::string QuoteBytes(const uint8_t* bytes, size_t count);
