// The ANSI code page that Windows gives a program, as the program itself would read it with
// GetACP(): the program is started suspended, and a thread of the probe's making runs GetACP
// inside it (kernel32 lies at one address in every process of a session), whose exit code is
// the answer. The program's own code never runs; the process is ended afterwards.
//   test_code_page PROGRAM.exe     prints the code page PROGRAM.exe runs with, e.g. 65001
//   test_code_page self            prints the probe's own (it has no UTF-8 manifest)
// Exit status: 0 printed, 1 the program could not be started or asked, 2 usage.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kAnswerTimeoutMs = 30000;

std::wstring Wide(const char* utf8) {
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring text(static_cast<size_t>(units > 0 ? units : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), units);
  text.resize(text.size() - 1);
  return text;
}

int CodePageOf(const std::wstring& program) {
  std::wstring commandLine = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "test_code_page: cannot start the program (error %lu)\n", GetLastError());
    return -1;
  }
  const auto getAcp = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetACP")));
  int codePage = -1;
  HANDLE thread = CreateRemoteThread(process.hProcess, nullptr, 0, getAcp, nullptr, 0, nullptr);
  if (thread == nullptr) {
    std::fprintf(stderr, "test_code_page: no thread in the program (error %lu)\n", GetLastError());
  } else {
    DWORD answer = 0;
    if (WaitForSingleObject(thread, kAnswerTimeoutMs) == WAIT_OBJECT_0 &&
        GetExitCodeThread(thread, &answer)) {
      codePage = static_cast<int>(answer);
    } else {
      std::fprintf(stderr, "test_code_page: the program's thread did not answer\n");
    }
    CloseHandle(thread);
  }
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, kAnswerTimeoutMs);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return codePage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: test_code_page PROGRAM.exe | self\n");
    return 2;
  }
  const int codePage =
      std::string(argv[1]) == "self" ? static_cast<int>(GetACP()) : CodePageOf(Wide(argv[1]));
  if (codePage < 0) return 1;
  std::printf("%d\n", codePage);
  return 0;
}
