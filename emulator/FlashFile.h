// A tracker's flash kept in a file, so that it outlives the process that hosts the bench.
//
// The file always holds the flash as it stood after a whole erase or write: a process killed at
// any moment (SIGKILL included) leaves either the state before the operation or the state after
// it, never a mix. A 512-byte part goes in with one positioned write inside one page, which the
// kernel carries out whole or not at all; an erase spans many pages, so the whole flash goes to a
// new file that then replaces the old one by rename (MoveFileEx on Windows). Nothing is synced to
// the disk: the file survives the process, not a power cut of the machine, and flashing stays as
// fast as without a file. FlashFileLinux.cpp and FlashFileWindows.cpp carry it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ztemu {

class FlashFile {
 public:
  explicit FlashFile(std::string path) : path_(std::move(path)) {}

  // Fills `flash` from the start of the file, as far as both reach; false when there is no file
  // (or it cannot be read), leaving `flash` as it was.
  bool Load(std::vector<uint8_t>& flash) const;
  // The whole flash, replacing the file at once.
  bool SaveWhole(const std::vector<uint8_t>& flash);
  // Bytes [offset, offset + length) of the flash. Writes the whole flash when the file does not
  // exist yet or is shorter.
  bool SaveRange(const std::vector<uint8_t>& flash, size_t offset, size_t length);

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool whole_ = false;  // the file holds every byte of the flash
};

}  // namespace ztemu
