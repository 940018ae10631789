#include "FileBytes.h"

#include <cerrno>
#include <cstring>
#include <fstream>

std::optional<TFileRead> ReadFileBytes(const std::string& path, uint64_t maxBytes,
                                       std::string& error) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  TFileRead r;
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
  r.bytes.resize(static_cast<size_t>(r.size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(r.bytes.data()), static_cast<std::streamsize>(r.size))) {
    error = "cannot read all of " + path;
    return std::nullopt;
  }
  return r;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out)
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (!out) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
