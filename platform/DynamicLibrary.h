// Driver libraries loaded by file name at run time, their entry points, and the program's own
// folder, which is searched for them. The loader's reason is kept when a file that exists does
// not load, in the system's own words (UTF-8).
#pragma once

#include <span>
#include <string>
#include <vector>

namespace platform {

// A library's file names on each system, in the order they are tried.
struct LibraryFileNames {
  std::span<const char* const> Linux;
  std::span<const char* const> Windows;
};

// The names that this system's build looks for.
std::span<const char* const> NamesOnThisSystem(const LibraryFileNames& names);

// The outcome of looking for one library.
struct LibraryOpen {
  void* Module = nullptr;  // null when nothing usable was found
  std::string File;        // the file opened or tried, its full path when the system tells it;
                           // empty when no file was found at all
  std::string Reason;      // why a file that exists did not load; empty otherwise
  // The folders a search by name looked in, in order, where the program itself chooses them
  // (Windows); empty where the system's loader searches its own way (Linux).
  std::vector<std::string> SearchedFolders;
};

// Looks for the first of `fileNames` that loads. Linux: the dynamic loader's search
// (LD_LIBRARY_PATH, the run path, the system's folders), then the program's own folder.
// Windows: the program's own folder, then the system folder (System32), and nowhere else: never
// the working folder or PATH, where anyone may have put a file of that name. Of files that exist
// but do not load, the first is remembered, and the search goes on.
LibraryOpen OpenLibraryByName(std::span<const char* const> fileNames);
// Exactly this file or path.
LibraryOpen OpenLibraryFile(const std::string& path);
// The address of `name` in `module`; null when it has none, with the loader's words in `reason`.
void* LibrarySymbol(void* module, const char* name, std::string& reason);
void CloseLibrary(void* module);
// The file the loader took `module` from; empty when it cannot tell.
std::string LibraryModuleFile(void* module);

// The folder of the running program's executable, without a trailing separator; empty when the
// system cannot tell.
std::string ProgramDirectory();

// The folders a search by name looks in, in its order, as this system's build searches (for
// telling a user where a library was looked for). Linux: the dynamic loader's own list
// (LD_LIBRARY_PATH, the program's run path, the system's folders), then the program's folder.
// Windows: the program's folder, then the system's search.
std::vector<std::string> LibrarySearchFolders();
// The system's own folder of libraries (Windows: System32, where driver packages put their
// DLLs); empty on Linux, whose libraries come from several folders.
std::string SystemLibraryFolder();
// Called first thing in main: every library the process loads from then on, by name or as
// another library's dependency, comes from the program's folder or the system's, never from
// the working folder or PATH (Windows). Linux keeps the dynamic loader's rules: nothing to do.
void RestrictLibrarySearchToTrustedFolders();

}  // namespace platform
