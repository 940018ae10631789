#include "SharedFileAppend.h"

#include <windows.h>

#include <chrono>

#include "WindowsText.h"

namespace platform {
namespace {

// Appenders take turns by one byte far past any data a file can hold, not by the data: a reader
// (a spreadsheet showing the report, a copy) is never locked out of the rows while one is being
// appended. A program that locks the whole file, as this one once did, still excludes them.
constexpr DWORD kAppendLockOffsetHigh = 0x40000000;  // 2^62 bytes into the file
constexpr DWORD kAppendLockOffsetLow = 0;
constexpr DWORD kAppendLockBytes = 1;
// While another appender holds the lock, it is asked for again this often.
constexpr DWORD kLockRetryPauseMs = 20;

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

// Only a file on a disk is written: a pipe or a device (CON, COM1, \\.\pipe\...) could hold
// a write for good.
bool OnDisk(HANDLE file) {
  return GetFileType(file) == FILE_TYPE_DISK;
}

const char kNotRegular[] = "not a regular file";

// Writes `bytes` at the file's end, or, when the disk takes them only in part, nothing.
DWORD AppendOrCutBack(HANDLE file, const std::string& headerWhenEmpty, const std::string& bytes) {
  LARGE_INTEGER oldSize{};
  if (!GetFileSizeEx(file, &oldSize)) return GetLastError();
  if (!SetFilePointerEx(file, oldSize, nullptr, FILE_BEGIN)) return GetLastError();
  const DWORD error = WriteWhole(file, oldSize.QuadPart == 0 ? headerWhenEmpty + bytes : bytes);
  if (error != ERROR_SUCCESS) {
    // What did land is taken back: the file ends with a whole append as before.
    if (SetFilePointerEx(file, oldSize, nullptr, FILE_BEGIN)) SetEndOfFile(file);
  }
  return error;
}

// What one attempt came to.
struct Attempt {
  DWORD Error = ERROR_SUCCESS;
  bool NotRegular = false;     // a pipe or a device at the path
  bool GaveUpWaiting = false;  // another appender kept the lock longer than the caller waits
};

Attempt AppendOnce(const std::wstring& path, const std::string& headerWhenEmpty,
                   const std::string& bytes, const KeepWaiting& keepWaiting,
                   std::chrono::steady_clock::time_point waitStart) {
  // Write access, not only FILE_APPEND_DATA: a short write is cut back through the same handle.
  // Others may open the file at the same time; the lock below keeps their appends apart.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {GetLastError()};
  if (!OnDisk(file)) {
    CloseHandle(file);
    return {ERROR_SUCCESS, true};
  }

  // Asked for without blocking, so that the caller decides how long another appender may keep
  // it.
  OVERLAPPED lockAt{};
  bool locked = false;
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    lockAt = OVERLAPPED{};
    lockAt.Offset = kAppendLockOffsetLow;
    lockAt.OffsetHigh = kAppendLockOffsetHigh;
    locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                        kAppendLockBytes, 0, &lockAt) != 0;
    error = locked ? ERROR_SUCCESS : GetLastError();
    if (locked || error != ERROR_LOCK_VIOLATION) break;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - waitStart);
    if (keepWaiting && !keepWaiting(static_cast<int>(waited.count()))) {
      CloseHandle(file);
      return {ERROR_SUCCESS, false, true};
    }
    Sleep(kLockRetryPauseMs);
  }
  // Under the lock the end is where every appender writes next, and it stays there.
  if (error == ERROR_SUCCESS) error = AppendOrCutBack(file, headerWhenEmpty, bytes);
  if (locked) UnlockFileEx(file, 0, kAppendLockBytes, 0, &lockAt);
  CloseHandle(file);
  return {error};
}

}  // namespace

std::string AppendWholeUnderLock(const std::string& path, const std::string& headerWhenEmpty,
                                 const std::string& bytes, const KeepWaiting& keepWaiting) {
  const std::wstring wide = WideFromUtf8(path);
  const auto waitStart = std::chrono::steady_clock::now();
  const ULONGLONG giveUpAt = GetTickCount64() + kHeldFileRetryMs;
  Attempt attempt = AppendOnce(wide, headerWhenEmpty, bytes, keepWaiting, waitStart);
  while (HeldByAnotherProgram(attempt.Error) && GetTickCount64() < giveUpAt) {
    Sleep(kHeldFileRetryPauseMs);
    attempt = AppendOnce(wide, headerWhenEmpty, bytes, keepWaiting, waitStart);
  }
  if (attempt.NotRegular) return kNotRegular;
  if (attempt.GaveUpWaiting) return "another process holds its lock";
  if (attempt.Error == ERROR_SUCCESS) return {};
  if (HeldByAnotherProgram(attempt.Error)) {
    return "another program holds the file (" + SystemErrorText(attempt.Error) +
           "); close it there and try again";
  }
  return SystemErrorText(attempt.Error);
}

std::string AppendWhole(const std::string& path, const std::string& bytes) {
  // Others may read the file and delete it meanwhile, but not write it.
  HANDLE file =
      CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SystemErrorText(GetLastError());
  if (!OnDisk(file)) {
    CloseHandle(file);
    return kNotRegular;
  }
  const DWORD error = AppendOrCutBack(file, {}, bytes);
  CloseHandle(file);
  return error == ERROR_SUCCESS ? std::string() : SystemErrorText(error);
}

}  // namespace platform
