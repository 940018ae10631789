#include "DynamicLibrary.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "WindowsText.h"

namespace platform {
namespace {

// Room for a long path (\\?\ form included); the program's folder is rarely near it.
constexpr DWORD kLongestPathChars = 32768;

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring ModulePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= kLongestPathChars) return {};
    path.resize(path.size() * 2);
  }
}

// Where the system's search would find `name`; empty when on none of its folders.
std::wstring FoundBySearch(const std::wstring& name) {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = SearchPathW(nullptr, name.c_str(), nullptr, static_cast<DWORD>(path.size()),
                             path.data(), nullptr);
  if (length >= path.size()) {
    path.resize(length);
    length = SearchPathW(nullptr, name.c_str(), nullptr, static_cast<DWORD>(path.size()),
                         path.data(), nullptr);
  }
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  return path;
}

// A library that cannot be loaded is said in the result, never in a dialog box of the system.
HMODULE Load(const std::wstring& path, bool byFullPath, std::string& error) {
  DWORD oldMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
  // A full path loads the library's own dependencies from its folder too.
  HMODULE module = byFullPath ? LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                              : LoadLibraryW(path.c_str());
  const DWORD reason = GetLastError();
  SetThreadErrorMode(oldMode, nullptr);
  if (module == nullptr) error = SystemErrorText(reason, Utf8FromWide(path));
  return module;
}

bool IsFullPath(const std::wstring& path) {
  return path.find_first_of(L"\\/:") != std::wstring::npos;
}

void Remember(LibraryOpen& firstBroken, const std::string& file, const std::string& reason) {
  if (!firstBroken.Reason.empty()) return;
  firstBroken.File = file;
  firstBroken.Reason = reason;
}

LibraryOpen Opened(HMODULE module) {
  return LibraryOpen{reinterpret_cast<void*>(module), LibraryModuleFile(module), {}};
}

}  // namespace

std::span<const char* const> NamesOnThisSystem(const LibraryFileNames& names) {
  return names.Windows;
}

std::string ProgramDirectory() {
  const std::wstring exe = ModulePath(nullptr);
  const size_t separator = exe.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::string() : Utf8FromWide(exe.substr(0, separator));
}

std::string LibraryModuleFile(void* module) {
  if (module == nullptr) return {};
  return Utf8FromWide(ModulePath(static_cast<HMODULE>(module)));
}

void* LibrarySymbol(void* module, const char* name, std::string& reason) {
  const FARPROC address = GetProcAddress(static_cast<HMODULE>(module), name);
  if (address == nullptr) {
    reason = std::string(name) + ": " + SystemErrorText(GetLastError());
    return nullptr;
  }
  return reinterpret_cast<void*>(address);
}

void CloseLibrary(void* module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

LibraryOpen OpenLibraryFile(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  LibraryOpen result;
  std::string error;
  HMODULE module = Load(wide, IsFullPath(wide), error);
  if (module != nullptr) {
    result = Opened(module);
    if (result.File.empty()) result.File = path;
  } else if (IsFile(wide)) {
    result.File = path;
    result.Reason = error;
  }
  return result;
}

LibraryOpen OpenLibraryByName(std::span<const char* const> fileNames) {
  LibraryOpen broken;
  // Beside the program first, as Windows itself looks for a program's libraries.
  const std::string dir = ProgramDirectory();
  if (!dir.empty()) {
    for (const char* name : fileNames) {
      const std::string path = dir + "\\" + name;
      const std::wstring wide = WideFromUtf8(path);
      if (!IsFile(wide)) continue;
      std::string error;
      if (HMODULE module = Load(wide, true, error)) return Opened(module);
      Remember(broken, path, error);
    }
  }
  for (const char* name : fileNames) {
    const std::wstring wide = WideFromUtf8(name);
    std::string error;
    if (HMODULE module = Load(wide, false, error)) return Opened(module);
    // "Not found" is also the answer for a library whose own dependency is missing: the search
    // tells the two apart.
    const std::wstring found = FoundBySearch(wide);
    if (found.empty()) continue;
    Remember(broken, Utf8FromWide(found), error);
  }
  return broken;
}

std::string SystemLibraryFolder() {
  std::wstring folder(MAX_PATH, L'\0');
  UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length >= folder.size()) {
    folder.resize(length);
    length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  }
  if (length == 0 || length >= folder.size()) return {};
  folder.resize(length);
  return Utf8FromWide(folder);
}

std::vector<std::string> LibrarySearchFolders() {
  // As OpenLibraryByName looks: beside the program, then the system's standard search (the system
  // folder, the Windows folder, the working folder, the folders on PATH).
  std::vector<std::string> folders;
  const auto add = [&folders](const std::string& folder) {
    if (!folder.empty()) folders.push_back(folder);
  };
  add(ProgramDirectory());
  add(SystemLibraryFolder());
  std::wstring buffer(MAX_PATH, L'\0');
  UINT length = GetWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  if (length > 0 && length < buffer.size()) add(Utf8FromWide(buffer.substr(0, length)));
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size > 0) {
    std::wstring current(size, L'\0');
    const DWORD got = GetCurrentDirectoryW(size, current.data());
    if (got > 0 && got < size) add(Utf8FromWide(current.substr(0, got)));
  }
  size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size > 0) {
    std::wstring path(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(L"PATH", path.data(), size);
    path.resize(got < size ? got : 0);
    size_t start = 0;
    while (start <= path.size()) {
      const size_t end = std::min(path.find(L';', start), path.size());
      add(Utf8FromWide(path.substr(start, end - start)));
      start = end + 1;
    }
  }
  return folders;
}

}  // namespace platform
