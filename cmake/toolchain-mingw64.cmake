# Cross build for Windows x86-64 with Debian's MinGW-w64, posix thread model (std::thread and
# std::mutex through winpthreads). scripts/windows configures build-win/ with it.
#
# Qt for MinGW and the other libraries built for Windows (GoogleTest, the headers of
# nlohmann-json) live in prefixes outside the MinGW sysroot: name them in ZT_MINGW_PREFIXES
# (a CMake list, or the environment variable of that name, separated by ':'). They go on the
# find root path, or find_package() finds nothing under the ONLY modes below, and on the prefix
# path. The host's moc, rcc and uic come from Debian's qt6-base-dev-tools (QT_HOST_PATH).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZT_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZT_MINGW_TRIPLET}-windres)
set(CMAKE_AR /usr/bin/${ZT_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB /usr/bin/${ZT_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

if(NOT ZT_MINGW_PREFIXES AND DEFINED ENV{ZT_MINGW_PREFIXES})
  string(REPLACE ":" ";" ZT_MINGW_PREFIXES "$ENV{ZT_MINGW_PREFIXES}")
endif()
# try_compile projects read this file again: they get the prefixes too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZT_MINGW_PREFIXES)

set(CMAKE_FIND_ROOT_PATH /usr/${ZT_MINGW_TRIPLET} ${ZT_MINGW_PREFIXES})
list(APPEND CMAKE_PREFIX_PATH ${ZT_MINGW_PREFIXES})

# Libraries, headers and packages for Windows only; programs (moc, rcc, uic, ninja) from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT DEFINED QT_HOST_PATH)
  set(QT_HOST_PATH /usr CACHE PATH "Prefix of the host's Qt tools")
endif()
if(NOT DEFINED QT_HOST_PATH_CMAKE_DIR)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake
      CACHE PATH "CMake packages of the host's Qt tools")
endif()
