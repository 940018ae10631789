// A report being appended to stays readable: a spreadsheet or a copy that reads the rows, and
// locks what it reads as Windows programs may, is not locked out while a row goes in.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/SharedFileAppend.h"

namespace {

namespace fs = std::filesystem;

// Long enough that an append takes a while, so that the reader meets one under way.
constexpr size_t kRowBytes = 32 * 1024 * 1024;
constexpr int kAppends = 4;

TEST(SharedReportReaderTest, ReadersAreNotLockedOutWhileARowIsAppended) {
  const fs::path report =
      fs::temp_directory_path() / ("zt-reader-" + std::to_string(GetCurrentProcessId()) + ".csv");
  fs::remove(report);
  const std::u8string utf8 = report.u8string();
  const std::string path(utf8.begin(), utf8.end());
  const std::string header = "time,serial\r\n";
  ASSERT_EQ(platform::AppendWholeUnderLock(path, header, ""), "");

  HANDLE reader = CreateFileW(report.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::atomic<bool> appending{true};
  std::thread appender([&] {
    const std::string row(kRowBytes, 'x');
    for (int i = 0; i < kAppends; ++i)
      EXPECT_EQ(platform::AppendWholeUnderLock(path, header, row), "");
    appending = false;
  });

  // An append is under way while some lock on the file keeps a whole-file lock out; the rows
  // written before it must then still be readable, under a shared lock of their own.
  int readsDuringAppends = 0;
  int lockedOut = 0;
  while (appending) {
    OVERLAPPED whole{};
    if (LockFileEx(reader, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
      UnlockFileEx(reader, 0, MAXDWORD, MAXDWORD, &whole);
      std::this_thread::yield();
      continue;
    }
    OVERLAPPED start{};
    char first[4] = {};
    DWORD read = 0;
    const bool sharedLock =
        LockFileEx(reader, LOCKFILE_FAIL_IMMEDIATELY, 0, sizeof(first), 0, &start) != 0;
    SetFilePointer(reader, 0, nullptr, FILE_BEGIN);
    const bool readIt = ReadFile(reader, first, sizeof(first), &read, nullptr) != 0;
    if (sharedLock) UnlockFileEx(reader, 0, sizeof(first), 0, &start);
    ++readsDuringAppends;
    if (!sharedLock || !readIt || read != sizeof(first)) ++lockedOut;
  }
  appender.join();
  CloseHandle(reader);
  fs::remove(report);
  EXPECT_GT(readsDuringAppends, 0) << "no append was met under way";
  EXPECT_EQ(lockedOut, 0) << "of " << readsDuringAppends << " reads during appends";
}

}  // namespace
