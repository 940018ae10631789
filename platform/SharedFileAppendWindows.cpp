#include "SharedFileAppend.h"

#include <windows.h>

#include "WindowsText.h"

namespace platform {
namespace {

// Appenders take turns by one byte far past any data a file can hold, not by the data: a reader
// (a spreadsheet showing the report, a copy) is never locked out of the rows while one is being
// appended. A program that locks the whole file, as this one once did, still excludes them.
constexpr DWORD kAppendLockOffsetHigh = 0x40000000;  // 2^62 bytes into the file
constexpr DWORD kAppendLockOffsetLow = 0;
constexpr DWORD kAppendLockBytes = 1;

// A file that another program holds (a spreadsheet opens a CSV file letting others read but not
// write) is tried again this long, this often, before it counts as not writable: such a program
// often lets go a few seconds later.
constexpr DWORD kHeldFileRetryMs = 5000;
constexpr DWORD kHeldFileRetryPauseMs = 100;

bool HeldByAnotherProgram(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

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

// One attempt: ERROR_SUCCESS, or the system's error code.
DWORD AppendOnce(const std::wstring& path, const std::string& headerWhenEmpty,
                 const std::string& bytes) {
  // Write access, not only FILE_APPEND_DATA: a short write is cut back through the same handle.
  // Others may open the file at the same time; the lock below keeps their appends apart.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();

  OVERLAPPED lockAt{};
  lockAt.Offset = kAppendLockOffsetLow;
  lockAt.OffsetHigh = kAppendLockOffsetHigh;
  const bool locked =
      LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, kAppendLockBytes, 0, &lockAt) != 0;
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
  if (locked) UnlockFileEx(file, 0, kAppendLockBytes, 0, &lockAt);
  CloseHandle(file);
  return error;
}

}  // namespace

std::string AppendWholeUnderLock(const std::string& path, const std::string& headerWhenEmpty,
                                 const std::string& bytes) {
  const std::wstring wide = WideFromUtf8(path);
  const ULONGLONG giveUpAt = GetTickCount64() + kHeldFileRetryMs;
  DWORD error = AppendOnce(wide, headerWhenEmpty, bytes);
  while (HeldByAnotherProgram(error) && GetTickCount64() < giveUpAt) {
    Sleep(kHeldFileRetryPauseMs);
    error = AppendOnce(wide, headerWhenEmpty, bytes);
  }
  if (error == ERROR_SUCCESS) return {};
  if (HeldByAnotherProgram(error)) {
    return "another program holds the file (" + SystemErrorText(error) +
           "); close it there and try again";
  }
  return SystemErrorText(error);
}

}  // namespace platform
