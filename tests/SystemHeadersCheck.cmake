# Fails when the operating system is reached from outside platform/:
# - a file of firmware/, usb/, protocol/, station/, cli/, app/ or tools/ includes a POSIX, Linux or
#   Windows header (<unistd.h>, <sys/...>, <dlfcn.h>, <libudev.h>, <csignal>, <windows.h>, ...),
#   or compiles a part only on one system (#if/#ifdef on Q_OS_WIN, _WIN32, __linux__, ...);
# - a file of platform/ includes a Qt header or a header of ours outside platform/ (it lies at the
#   bottom of the arrows: every folder may include it, it includes only the standard library and
#   the system's headers).
# ALLOWED lists files (from the top of the tree) that may still include system headers.
# Run as: cmake -DSOURCE_DIR=<top of the tree> [-DALLOWED=a;b] -P SystemHeadersCheck.cmake
cmake_minimum_required(VERSION 3.20)

set(checkedDirs firmware usb protocol station cli app tools)
set(include "^[ \t]*#[ \t]*include[ \t]*")
# Matched against the header's name in lower case, its <> kept.
set(posixHeader "^<((sys|linux|asm|asm-generic|bits|netinet|arpa|net)/|(dlfcn|link|unistd|fcntl|termios|signal|pwd|grp|poll|libudev|dirent|pthread|semaphore|sched|spawn|syslog|netdb|ifaddrs|utmpx?|glob|fnmatch|langinfo|iconv|elf|mntent|err|getopt|paths|strings|aio|mqueue|ucontext|execinfo|malloc|alloca|endian|byteswap|features|error)\\.h>|csignal>)")
set(windowsHeader "^<(windows|winsock2?|ws2tcpip|win[a-z0-9]*|shlobj|shellapi|shlwapi|knownfolders|aclapi|sddl|objbase|combaseapi|dbt|setupapi|cfgmgr32|timeapi|mmsystem|synchapi|processthreadsapi|fileapi|handleapi|libloaderapi|consoleapi|tlhelp32|psapi|userenv|io|direct|conio|process|ntstatus)\\.h>")
set(qtHeader "^<(q|qt[a-z]*/)")
set(condition "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif)[ \t(!]")
set(systemMacro "(^|[^A-Za-z0-9_])(Q_OS_[A-Z0-9]+|_WIN32|_WIN64|WIN32|__linux__|__linux|__unix__|__unix|__APPLE__|__MINGW32__|__MINGW64__|_MSC_VER|__CYGWIN__)([^A-Za-z0-9_]|$)")

set(problems)
foreach(dir IN LISTS checkedDirs ITEMS platform)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${dir}/*.h
       ${SOURCE_DIR}/${dir}/*.hpp ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.cc)
  list(SORT files)
  foreach(file IN LISTS files)
    if(NOT dir STREQUAL "platform" AND NOT file IN_LIST ALLOWED)
      file(STRINGS ${SOURCE_DIR}/${file} conditions REGEX "${condition}")
      foreach(line IN LISTS conditions)
        if(line MATCHES "${systemMacro}")
          string(STRIP "${line}" line)
          list(APPEND problems "${file} has ${line}: a difference between systems belongs in platform/")
        endif()
      endforeach()
    endif()
    file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "${include}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "${include}([<\"][^>\"]*[>\"]).*" "\\1" target "${line}")
      string(TOLOWER "${target}" lower)
      if(dir STREQUAL "platform")
        if(lower MATCHES "${qtHeader}")
          list(APPEND problems "${file} includes ${target}: platform/ includes no Qt")
        elseif(target MATCHES "^\"(platform/)?([^\"]*)\"$")
          # Ours: only a header of platform/ itself, by its path or from beside.
          if(CMAKE_MATCH_2 MATCHES "/" OR NOT EXISTS ${SOURCE_DIR}/platform/${CMAKE_MATCH_2})
            list(APPEND problems "${file} includes ${target}: platform/ includes nothing of ours")
          endif()
        endif()
      elseif((lower MATCHES "${posixHeader}" OR lower MATCHES "${windowsHeader}")
             AND NOT file IN_LIST ALLOWED)
        list(APPEND problems "${file} includes ${target}: system headers belong in platform/")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "The operating system is reached outside platform/:\n${text}")
endif()
message(STATUS "System headers and differences between systems only in platform/, which includes nothing of ours")
