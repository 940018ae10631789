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

// The folders a library is taken from, and its own dependencies with it: the program's folder,
// then the system folder (System32). Never the working folder or PATH, where a file of a driver
// library's name may have been put by anyone (DLL planting).
constexpr DWORD kTrustedFolders =
    LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

std::wstring SystemFolder() {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
  if (length >= path.size()) {
    path.resize(length);
    length = GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
  }
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  return path;
}

// A library that cannot be loaded is said in the result, never in a dialog box of the system.
HMODULE Load(const std::wstring& path, DWORD flags, std::string& error) {
  DWORD oldMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, flags);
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
  return LibraryOpen{reinterpret_cast<void*>(module), LibraryModuleFile(module), {}, {}};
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

void RestrictLibrarySearchToTrustedFolders() {
  SetDefaultDllDirectories(kTrustedFolders);
}

LibraryOpen OpenLibraryFile(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  LibraryOpen result;
  std::string error;
  // A full path takes the library's own dependencies from its folder too.
  HMODULE module = Load(
      wide,
      IsFullPath(wide) ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS : 0,
      error);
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
  for (const std::string& folder : {ProgramDirectory(), Utf8FromWide(SystemFolder())}) {
    if (folder.empty()) continue;
    broken.SearchedFolders.push_back(folder);
    for (const char* name : fileNames) {
      const std::string path = folder + "\\" + name;
      const std::wstring wide = WideFromUtf8(path);
      if (!IsFile(wide)) continue;
      std::string error;
      if (HMODULE module = Load(wide, kTrustedFolders, error)) {
        LibraryOpen opened = Opened(module);
        opened.SearchedFolders = broken.SearchedFolders;
        return opened;
      }
      Remember(broken, path, error);
    }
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
  // As OpenLibraryByName looks: beside the program, then the system folder; never the working
  // folder or PATH.
  std::vector<std::string> folders;
  for (const std::string& folder : {ProgramDirectory(), Utf8FromWide(SystemFolder())}) {
    if (!folder.empty()) folders.push_back(folder);
  }
  return folders;
}

}  // namespace platform
