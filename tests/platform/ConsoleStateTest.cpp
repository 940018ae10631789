// The console that a technician runs ztflash.exe and ztloader.exe from, seen from a program in
// that console: ztflash leaves its code page and modes as it found them on every way out, and
// ztloader, a GUI program, writes --help there. CTest runs these on a pseudo-terminal, which Wine
// takes for its console (tests/platform/CMakeLists.txt).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A console's code page that ztflash (UTF-8) does not use.
constexpr UINT kFoundCodePage = 866;
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
constexpr auto kProgramTimeout = std::chrono::seconds(60);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

BOOL WINAPI SwallowControl(DWORD) {
  return TRUE;
}

std::wstring Wide(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end())).wstring();
}

// Starts `program` in this console in `folder`, with `environment` added; its process handle,
// or null. `noStreams`: as Windows starts a GUI program from a console, with no standard handles
// (Wine would hand it the console's).
HANDLE StartInConsole(const std::string& program, const std::string& args, const fs::path& folder,
                      const std::wstring& environment, bool noStreams = false) {
  std::wstring commandLine = L"\"" + fs::absolute(Wide(program)).wstring() + L"\" " + Wide(args);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (noStreams) startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION process{};
  for (const std::wstring& variable :
       {std::wstring(L"ZTLOADER_HOTPLUG=poll"), std::wstring(L"TERM=xterm"), environment}) {
    const size_t equals = variable.find(L'=');
    SetEnvironmentVariableW(variable.substr(0, equals).c_str(),
                            variable.substr(equals + 1).c_str());
  }
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

DWORD WaitForExit(HANDLE process) {
  DWORD code = 0;
  const DWORD waitMs = static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kProgramTimeout).count());
  if (WaitForSingleObject(process, waitMs) != WAIT_OBJECT_0) {
    TerminateProcess(process, 1);
    code = 999;
  } else {
    GetExitCodeProcess(process, &code);
  }
  CloseHandle(process);
  return code;
}

DWORD OutputMode() {
  DWORD mode = 0;
  GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
  return mode;
}

class ConsoleStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("zt-console-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder_);
    std::ofstream(folder_ / "bench.json") << "{\"devices\": []}";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

// Out with an error, with nothing to do, and by Ctrl+C: each time the console has the code page
// and the output mode it had before.
TEST_F(ConsoleStateTest, ZtflashLeavesTheConsoleAsItFoundIt) {
  ASSERT_TRUE(SetConsoleOutputCP(kFoundCodePage)) << "no console (error " << GetLastError() << ")";
  const DWORD foundMode = OutputMode() & ~ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  ASSERT_TRUE(SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), foundMode));
  // Ctrl+C reaches every program of the console: this one goes on.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(SwallowControl, TRUE);

  struct Case {
    const char* name;
    const char* args;
    bool interrupted;
    DWORD exit;
  };
  const Case cases[] = {
      {"an image that is not there", "flash --image none.eraw", false, 2},
      {"no tracker", "list", false, 4},
      {"Ctrl+C while watching", "flash --watch", true, 130},
  };
  for (const Case& c : cases) {
    HANDLE ztflash = StartInConsole(ZT_ZTFLASH, c.args, folder_, L"ZTEMU_SCENARIO=bench.json");
    ASSERT_NE(ztflash, nullptr) << c.name;
    if (c.interrupted) {
      // Its live view switched the console to escape sequences: it is watching, with its
      // handler of Ctrl+C in place.
      const auto giveUp = std::chrono::steady_clock::now() + kProgramTimeout;
      while ((OutputMode() & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
             std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(kPollInterval);
      }
      EXPECT_NE(OutputMode() & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u) << c.name;
      EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8)) << c.name;
      ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    }
    EXPECT_EQ(WaitForExit(ztflash), c.exit) << c.name;
    EXPECT_EQ(GetConsoleOutputCP(), kFoundCodePage) << c.name;
    EXPECT_EQ(OutputMode(), foundMode) << c.name;
  }
  SetConsoleCtrlHandler(SwallowControl, FALSE);
}

// The window is a GUI program, started from a console with no streams of its own: its --help
// reaches that console all the same.
TEST_F(ConsoleStateTest, LoaderHelpReachesTheConsoleItWasStartedFrom) {
  const HANDLE screen = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE ztloader =
      StartInConsole(ZT_ZTLOADER, "--help", folder_, L"QT_QPA_PLATFORM=offscreen", true);
  ASSERT_NE(ztloader, nullptr);
  EXPECT_EQ(WaitForExit(ztloader), 0u);

  // What the console's screen holds, up to the cursor.
  CONSOLE_SCREEN_BUFFER_INFO after{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &after));
  std::wstring shown;
  for (SHORT row = 0; row <= after.dwCursorPosition.Y; ++row) {
    std::wstring line(static_cast<size_t>(after.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(screen, line.data(), static_cast<DWORD>(line.size()), {0, row},
                                &read);
    shown += line.substr(0, read) + L"\n";
  }
  const std::u8string text = fs::path(shown).u8string();
  EXPECT_NE(shown.find(L"usage: ztloader"), std::wstring::npos)
      << "the console shows:\n"
      << std::string(text.begin(), text.end());
}

}  // namespace
