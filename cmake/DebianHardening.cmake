# Debian's hardening flags, as dpkg-buildflags gives them to a package built with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all: stack protector, fortified C library calls, format
# checks, and a read-only relocation table bound at start (relro, bind-now). The executables are
# position-independent as Debian's compiler makes them by default.
#
# On for the optimised g++ builds, the ones the package is made from, so that the tests run the
# code that ships. Off for sanitizer and fuzzing builds (the sanitizers replace the fortified
# calls) and for unoptimised ones (fortification needs optimisation). Without dpkg-buildflags
# (not a Debian system) the build goes on without them.
set(ZT_HARDENING "auto" CACHE STRING "Debian's hardening flags: auto, on or off")

set(_zt_hardening OFF)
if(ZT_HARDENING STREQUAL "on")
  set(_zt_hardening ON)
elseif(ZT_HARDENING STREQUAL "auto")
  if(NOT ZT_SANITIZE AND NOT ZT_BUILD_FUZZERS AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$")
    set(_zt_hardening ON)
  endif()
elseif(NOT ZT_HARDENING STREQUAL "off")
  message(FATAL_ERROR "ZT_HARDENING must be auto, on or off, not '${ZT_HARDENING}'")
endif()

if(_zt_hardening)
  find_program(ZT_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT ZT_DPKG_BUILDFLAGS)
    if(ZT_HARDENING STREQUAL "on")
      message(FATAL_ERROR "ZT_HARDENING=on needs dpkg-buildflags (package dpkg-dev)")
    endif()
    message(STATUS "Hardening flags: dpkg-buildflags not found, built without them")
    set(_zt_hardening OFF)
  endif()
endif()

if(_zt_hardening)
  set(ZT_HARDENING_FLAGS)
  foreach(kind CPPFLAGS CXXFLAGS CFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${ZT_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    # The build type chooses optimisation and debug information; the file prefix map would
    # shorten the paths a debugger looks for sources under.
    list(FILTER flags EXCLUDE REGEX "^(-g[0-9]*|-O[0-9sgz]?|-ffile-prefix-map=.*)$")
    set(ZT_HARDENING_${kind} ${flags})
  endforeach()
  foreach(flag IN LISTS ZT_HARDENING_CXXFLAGS)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
  endforeach()
  foreach(flag IN LISTS ZT_HARDENING_CFLAGS)
    add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
  endforeach()
  add_compile_options(${ZT_HARDENING_CPPFLAGS})
  add_link_options(${ZT_HARDENING_LDFLAGS})
  set(shown ${ZT_HARDENING_CPPFLAGS} ${ZT_HARDENING_CXXFLAGS} ${ZT_HARDENING_LDFLAGS})
  list(JOIN shown " " shown)
  message(STATUS "Hardening flags: ${shown}")
endif()
