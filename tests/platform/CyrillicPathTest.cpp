// Paths reach the system as the program holds them, UTF-8, whatever the system's own code page:
// a driver library, a report and a folder's write check in folders with Cyrillic names, as a
// technician's "Прошивки" or a Russian user name in the profile path makes them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "platform/FileAccess.h"
#include "platform/SharedFileAppend.h"

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr char kModuleFile[] = "zt_test_module.dll";
constexpr char kSeparator[] = "\\";
#else
constexpr char kModuleFile[] = "zt_test_module.so";
constexpr char kSeparator[] = "/";
#endif

// UTF-8 bytes as a path, and back, on either system.
fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}
std::string Utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A fresh folder with a Cyrillic name in the temporary folder, removed at the end.
class CyrillicFolder {
 public:
  CyrillicFolder() {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = Utf8Of(fs::temp_directory_path()) + kSeparator + "Прошивки ёЖ " + std::to_string(stamp);
    fs::create_directories(PathOf(path_));
  }
  ~CyrillicFolder() {
    std::error_code ignored;
    fs::remove_all(PathOf(path_), ignored);
  }
  const std::string& Utf8() const { return path_; }

 private:
  std::string path_;
};

std::string ReadAll(const std::string& utf8Path) {
  std::ifstream in(PathOf(utf8Path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CyrillicPathTest, DriverLibraryLoadsFromCyrillicFolder) {
  const CyrillicFolder folder;
  const std::string module = folder.Utf8() + kSeparator + kModuleFile;
  fs::copy_file(PathOf(platform::ProgramDirectory() + kSeparator + kModuleFile), PathOf(module));

  const platform::LibraryOpen opened = platform::OpenLibraryFile(module);
  ASSERT_NE(opened.Module, nullptr) << opened.Reason;
  EXPECT_NE(opened.File.find("Прошивки ёЖ"), std::string::npos) << opened.File;
  std::string reason;
  void* answer = platform::LibrarySymbol(opened.Module, "ZtTestModuleAnswer", reason);
  ASSERT_NE(answer, nullptr) << reason;
  EXPECT_EQ(reinterpret_cast<int (*)()>(answer)(), 42);
  platform::CloseLibrary(opened.Module);
}

// A file that is not a library (a download cut short, a library of another processor): the
// loader's reason names the file, never a "%1" the system left for it to fill.
TEST(CyrillicPathTest, AFileThatIsNoLibraryIsNamedInTheReason) {
  const CyrillicFolder folder;
  const std::string module = folder.Utf8() + kSeparator + "ftd2xx не библиотека.dll";
  {
    std::ofstream out(PathOf(module), std::ios::binary);
    for (int i = 0; i < 64; ++i) out << "not a library at all\n";
  }
  const platform::LibraryOpen opened = platform::OpenLibraryFile(module);
  ASSERT_EQ(opened.Module, nullptr);
  EXPECT_EQ(opened.Reason.find("%1"), std::string::npos) << opened.Reason;
  EXPECT_NE(opened.Reason.find("ftd2xx не библиотека.dll"), std::string::npos) << opened.Reason;
}

TEST(CyrillicPathTest, WriteCheckSeesCyrillicFolder) {
  const CyrillicFolder folder;
  EXPECT_EQ(platform::WriteAccessProblem(folder.Utf8(), true), "");
  EXPECT_NE(platform::WriteAccessProblem(folder.Utf8() + kSeparator + "нет такой", true), "");
  // Nothing is left behind by the check.
  EXPECT_TRUE(fs::is_empty(PathOf(folder.Utf8())));
}

// Rows of several writers at once, each under the lock: every row whole, the header once, in a
// file of a Cyrillic folder.
TEST(CyrillicPathTest, ReportRowsOfWritersAtOnceStayWhole) {
  const CyrillicFolder folder;
  const std::string report = folder.Utf8() + kSeparator + "отчёт.csv";
  const std::string header = "time,serial,result\r\n";
  constexpr int kWriters = 4;
  constexpr int kRowsEach = 50;
  // A long row, so that an interleaved write would show inside it.
  const std::string filler(300, 'x');
  std::vector<std::thread> writers;
  std::vector<std::string> problems(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int r = 0; r < kRowsEach; ++r) {
        const std::string row =
            "w" + std::to_string(w) + "," + filler + "," + std::to_string(r) + "\r\n";
        const std::string problem = platform::AppendWholeUnderLock(report, header, row);
        if (!problem.empty()) problems[w] = problem;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  for (const auto& problem : problems) EXPECT_EQ(problem, "");

  std::istringstream lines(ReadAll(report));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line + "\n", header);
  std::vector<int> next(kWriters, 0);
  int rows = 0;
  while (std::getline(lines, line)) {
    ++rows;
    ASSERT_GE(line.size(), 4u);
    const int w = line[1] - '0';
    ASSERT_TRUE(w >= 0 && w < kWriters) << line;
    // Each writer's rows in its own order, whole.
    EXPECT_EQ(line,
              "w" + std::to_string(w) + "," + filler + "," + std::to_string(next[w]++) + "\r");
  }
  EXPECT_EQ(rows, kWriters * kRowsEach);
}

}  // namespace
