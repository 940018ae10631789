#include "SharedFileAppend.h"

#include <windows.h>

#include <chrono>

#include "WindowsText.h"

namespace platform {
namespace {

// The whole file, however long it grows: LockFileEx takes a range, and appends land past any
// fixed end.
constexpr DWORD kWholeFileLow = MAXDWORD;
constexpr DWORD kWholeFileHigh = MAXDWORD;
// While another appender holds the lock, it is asked for again this often.
constexpr DWORD kLockRetryPauseMs = 20;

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

}  // namespace

std::string AppendWholeUnderLock(const std::string& path, const std::string& headerWhenEmpty,
                                 const std::string& bytes, const KeepWaiting& keepWaiting) {
  // Write access, not only FILE_APPEND_DATA: a short write is cut back through the same handle,
  // since the range lock below keeps every other handle out, this process's own too. Others may
  // open the file at the same time; the lock keeps their appends apart.
  HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SystemErrorText(GetLastError());
  if (!OnDisk(file)) {
    CloseHandle(file);
    return kNotRegular;
  }

  // Asked for without blocking, so that the caller decides how long another appender may keep
  // it.
  OVERLAPPED whole{};
  const auto start = std::chrono::steady_clock::now();
  bool locked = false;
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    whole = OVERLAPPED{};
    locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kWholeFileLow,
                        kWholeFileHigh, &whole) != 0;
    error = locked ? ERROR_SUCCESS : GetLastError();
    if (locked) break;
    if (error != ERROR_LOCK_VIOLATION) break;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (keepWaiting && !keepWaiting(static_cast<int>(waited.count()))) {
      CloseHandle(file);
      return "another process holds its lock";
    }
    Sleep(kLockRetryPauseMs);
  }
  // Under the lock the end is where every appender writes next, and it stays there.
  if (error == ERROR_SUCCESS) error = AppendOrCutBack(file, headerWhenEmpty, bytes);
  if (locked) UnlockFileEx(file, 0, kWholeFileLow, kWholeFileHigh, &whole);
  CloseHandle(file);
  return error == ERROR_SUCCESS ? std::string() : SystemErrorText(error);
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
