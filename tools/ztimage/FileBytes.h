// Whole-file reads and writes for ztimage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The file's bytes, or nothing (with `error` set) when it cannot be read completely or is a
// directory. Files longer than `maxBytes` are not read: `tooLong` is set and only their size is
// returned. Of a file longer than `readAtMost`, only its first `readAtMost` bytes are read.
struct FileRead {
  std::vector<uint8_t> bytes;
  uint64_t size = 0;
  bool tooLong = false;
};
std::optional<FileRead> ReadFileBytes(const std::string& path, uint64_t maxBytes,
                                      std::string& error, uint64_t readAtMost = UINT64_MAX);

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);
