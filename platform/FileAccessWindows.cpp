#include "FileAccess.h"

#include <windows.h>

#include "WindowsText.h"

namespace platform {

// Through the system's converter, which puts U+FFFD for what is not UTF-8: the standard
// library's would throw, ending the program.
std::filesystem::path PathFromBytes(const std::string& bytes) {
  return std::filesystem::path(WideFromUtf8(bytes));
}

bool IsPathSeparator(char c) {
  return c == '/' || c == '\\';
}

// Access lists decide on Windows, and reading them right is the system's work: the answer is
// the outcome of trying, with nothing left behind.
std::string WriteAccessProblem(const std::string& path, bool folder) {
  std::wstring target = WideFromUtf8(path);
  DWORD creation = OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (folder) {
    target += L"\\.zt-write-check-" + std::to_wstring(GetCurrentProcessId());
    creation = CREATE_NEW;
    flags |= FILE_FLAG_DELETE_ON_CLOSE;
  }
  HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            creation, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SystemErrorText(GetLastError());
  CloseHandle(file);
  return {};
}

// Windows keeps pipes and devices out of the folders, so what a path there can name besides a
// file is a folder or a link.
std::string NonRegularFileKind(const std::string& path, bool followLinks) {
  const std::wstring target = WideFromUtf8(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    HANDLE linked =
        CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (linked == INVALID_HANDLE_VALUE) return "a symbolic link to nothing";
    CloseHandle(linked);
    if (!followLinks) return "a symbolic link";
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "a directory";
  return {};
}

std::FILE* OpenFileToRead(const std::string& path) {
  return _wfopen(WideFromUtf8(path).c_str(), L"rb");
}

// No access list of our own: an explicit one would cut the folder off from what its parent
// passes on.
bool MakeOneFolder(const std::string& path, bool /*userOnly*/) {
  return CreateDirectoryW(WideFromUtf8(path).c_str(), nullptr) != 0;
}

const char* SystemLineEnd() {
  return "\r\n";
}

}  // namespace platform
