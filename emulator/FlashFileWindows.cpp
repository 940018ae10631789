/*
 * Carries out FlashFile with Win32 calls. The UTF-8 path is widened on each call, and reads and
 * writes go through a fresh handle at explicit offsets. SaveWhole writes a temporary file that
 * MoveFileExW moves over the target. As on Linux, SaveRange learns once from the file's size
 * whether whole_ holds, and falls back to SaveWhole until it does.
 */
#include "emulator/FlashFile.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace ztemu {

namespace {

// Scenario paths are UTF-8, as the JSON file holds them.
std::wstring Wide(const std::string& path) {
  // The first call only measures. An empty path or a failed conversion gives 0, which leaves the
  // result empty.
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(),
                        length);
  }
  return wide;
}

HANDLE Open(const std::wstring& path, DWORD access, DWORD disposition) {
  // Because read, write and delete are all shared, a handle open here does not stop another handle
  // from using, replacing or deleting the file.
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  // Splits the offset into the two 32-bit halves that ReadFile and WriteFile take. For example,
  // 0x100000200 gives Offset 0x200 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

bool WriteAll(HANDLE file, const uint8_t* data, size_t length, uint64_t offset) {
  while (length > 0) {
    OVERLAPPED at = At(offset);
    DWORD written = 0;
    // Pieces of at most 1 GiB keep each count inside a DWORD. A failed or zero-byte write ends
    // with false.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(length, 1u << 30));
    if (!WriteFile(file, data, piece, &written, &at) || written == 0) return false;
    data += written;
    length -= written;
    offset += written;
  }
  return true;
}

uint64_t SizeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // A missing or unreadable file counts as size 0, so SaveRange treats it as too short and writes
  // the whole flash.
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

bool FlashFile::Load(std::vector<uint8_t>& flash) const {
  const HANDLE file = Open(Wide(path_), GENERIC_READ, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::vector<uint8_t> bytes(flash.size());
  size_t got = 0;
  bool ok = true;
  while (got < bytes.size()) {
    OVERLAPPED at = At(got);
    DWORD n = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - got, 1u << 30));
    if (!ReadFile(file, bytes.data() + got, piece, &n, &at)) {
      // On a synchronous handle, a positioned read past the end fails with ERROR_HANDLE_EOF, which
      // is the normal end of a short file. Any other error makes Load fail and leaves flash
      // untouched.
      ok = GetLastError() == ERROR_HANDLE_EOF;
      break;
    }
    if (n == 0) break;
    got += n;
  }
  CloseHandle(file);
  if (!ok) return false;
  std::copy_n(bytes.begin(), got, flash.begin());
  return true;
}

bool FlashFile::SaveWhole(const std::vector<uint8_t>& flash) {
  // Beside the file and named after the process, as on Linux; the replacement is one
  // MoveFileEx, so a reader sees the old flash or the new one.
  const std::wstring target = Wide(path_);
  const std::wstring temp = Wide(path_ + ".tmp" + std::to_string(GetCurrentProcessId()));
  const HANDLE file = Open(temp, GENERIC_WRITE, CREATE_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool written = WriteAll(file, flash.data(), flash.size(), 0);
  const bool closed = CloseHandle(file) != 0;
  if (!written || !closed ||
      !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temp.c_str());
    return false;
  }
  whole_ = true;
  return true;
}

bool FlashFile::SaveRange(const std::vector<uint8_t>& flash, size_t offset, size_t length) {
  const std::wstring target = Wide(path_);
  if (!whole_) {
    // The size is consulted only while whole_ is false. Once whole_ is true, only a failed open
    // resets it.
    whole_ = SizeOf(target) >= flash.size();
    if (!whole_) return SaveWhole(flash);
  }
  const HANDLE file = Open(target, GENERIC_WRITE, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    whole_ = false;
    return SaveWhole(flash);
  }
  const bool written = WriteAll(file, flash.data() + offset, length, offset);
  return CloseHandle(file) != 0 && written;
}

}  // namespace ztemu
