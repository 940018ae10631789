#include "SharedFileAppend.h"

#include <windows.h>

#include "WindowsText.h"

namespace platform {
namespace {

// The whole file, however long it grows: LockFileEx takes a range, and appends land past any
// fixed end.
constexpr DWORD kWholeFileLow = MAXDWORD;
constexpr DWORD kWholeFileHigh = MAXDWORD;

// Writes all of `bytes` at the file's end; the system's error otherwise.
DWORD WriteWhole(HANDLE file, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t left = bytes.size() - done;
    const DWORD chunk = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_DISK_FULL;
    done += written;
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::string AppendWholeUnderLock(const std::string& path, const std::string& headerWhenEmpty,
                                 const std::string& bytes) {
  // Write access, not only FILE_APPEND_DATA: a short write is cut back through the same handle,
  // since the range lock below keeps every other handle out, this process's own too. Others may
  // open the file at the same time; the lock keeps their appends apart.
  HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SystemErrorText(GetLastError());

  OVERLAPPED whole{};
  const bool locked =
      LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, kWholeFileLow, kWholeFileHigh, &whole) != 0;
  DWORD error = locked ? ERROR_SUCCESS : GetLastError();
  // Under the lock the end is where every appender writes next, and it stays there.
  LARGE_INTEGER oldSize{};
  if (error == ERROR_SUCCESS && !GetFileSizeEx(file, &oldSize)) error = GetLastError();
  if (error == ERROR_SUCCESS && !SetFilePointerEx(file, oldSize, nullptr, FILE_BEGIN)) {
    error = GetLastError();
  }
  if (error == ERROR_SUCCESS) {
    error = WriteWhole(file, oldSize.QuadPart == 0 ? headerWhenEmpty + bytes : bytes);
    if (error != ERROR_SUCCESS) {
      // What did land is taken back: the file ends with a whole append as before.
      if (SetFilePointerEx(file, oldSize, nullptr, FILE_BEGIN)) SetEndOfFile(file);
    }
  }
  if (locked) UnlockFileEx(file, 0, kWholeFileLow, kWholeFileHigh, &whole);
  CloseHandle(file);
  return error == ERROR_SUCCESS ? std::string() : SystemErrorText(error);
}

}  // namespace platform
