/*
 * Reads a whole file, only its size, or only its start, and writes a whole file, giving each
 * failure as a text in `error`. A read rejects a directory first, opens the file at its end to
 * take the size from the position, returns only the size when it is over maxBytes, and otherwise
 * reads min(size, readAtMost) bytes from the start.
 */
#include "FileBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/FileAccess.h"

std::optional<FileRead> ReadFileBytes(const std::string& path, uint64_t maxBytes,
                                      std::string& error, uint64_t readAtMost) {
  // A directory opens as a stream too, and tells a size of 2^63 - 1.
  std::error_code looked;
  if (std::filesystem::is_directory(platform::PathFromBytes(path), looked)) {
    error = path + " is a directory";
    return std::nullopt;
  }
  std::ifstream in(platform::PathFromBytes(path), std::ios::binary | std::ios::ate);
  if (!in) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  FileRead r;
  const std::streamoff end = in.tellg();
  if (end < 0) {
    error = "cannot tell the size of " + path;
    return std::nullopt;
  }
  r.size = static_cast<uint64_t>(end);
  if (r.size > maxBytes) {
    r.tooLong = true;
    return r;
  }
  // With a 5 MiB file and readAtMost 4096, 4096 bytes are read and size stays 5 MiB, so
  // bytes.size() < size tells that only the start was read.
  r.bytes.resize(static_cast<size_t>(std::min(r.size, readAtMost)));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(r.bytes.data()),
               static_cast<std::streamsize>(r.bytes.size()))) {
    error = "cannot read all of " + path;
    return std::nullopt;
  }
  return r;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string& error) {
  std::ofstream out(platform::PathFromBytes(path), std::ios::binary | std::ios::trunc);
  if (out)
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  // A failed open, write or closing flush each leave the stream failed, so this one test catches
  // all three.
  if (!out) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
