/*
 * Carries out FlashFile with POSIX calls: positioned reads and writes through pread and pwrite on
 * a descriptor opened for each call, and whole saves through a temporary file renamed over the
 * target. SaveRange checks the file's size once, remembers the answer in whole_, and falls back to
 * SaveWhole until the file is known to hold the full flash.
 */
#include "emulator/FlashFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace ztemu {

namespace {

// Loops because pwrite may write fewer bytes than asked. An interrupted call is retried, and an
// error or a zero-byte write gives false.
bool WriteAll(int fd, const uint8_t* data, size_t length, off_t offset) {
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, data, length, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

}  // namespace

bool FlashFile::Load(std::vector<uint8_t>& flash) const {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint8_t> bytes(flash.size());
  size_t got = 0;
  bool ok = true;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (!ok) return false;
  // A read error has already returned false with flash untouched. A short file copies only the
  // bytes it has: a 0x10000-byte file read into a 0x40000-byte flash fills the first 0x10000 bytes
  // and leaves the rest as the caller set it.
  std::copy_n(bytes.begin(), got, flash.begin());
  return true;
}

bool FlashFile::SaveWhole(const std::vector<uint8_t>& flash) {
  // Beside the file, so that the rename stays on one file system; named after the process so
  // that a stale one left by a killed process is simply overwritten by the next.
  const std::string temp = path_ + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, flash.data(), flash.size(), 0);
  const bool closed = ::close(fd) == 0;
  // On any failure the temporary file is removed, the old file stays as it was, and whole_ is left
  // unchanged.
  if (!written || !closed || ::rename(temp.c_str(), path_.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  whole_ = true;
  return true;
}

bool FlashFile::SaveRange(const std::vector<uint8_t>& flash, size_t offset, size_t length) {
  if (!whole_) {
    struct stat st {};
    whole_ = ::stat(path_.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) >= flash.size();
    if (!whole_) return SaveWhole(flash);
  }
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    whole_ = false;
    return SaveWhole(flash);
  }
  const bool written = WriteAll(fd, flash.data() + offset, length, static_cast<off_t>(offset));
  return ::close(fd) == 0 && written;
}

}  // namespace ztemu
