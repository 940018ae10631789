# The DLLs a Windows program of this build needs beside it, copied into the programs' folder at
# configure time: MinGW's runtime (the C++ library, the unwinder, winpthreads) and the Qt
# libraries the build links, with the platform plugin for the window. A program then starts from
# build-win/bin/ under Wine or on Windows as it is, and the installer takes the same folder.
set(ZT_MINGW_RUNTIME_DLLS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
foreach(dll IN LISTS ZT_MINGW_RUNTIME_DLLS)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "MinGW's ${dll} not found (the compiler answers '${path}')")
  endif()
  file(COPY ${path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()

if(ZT_BUILD_APP)
  set(ZT_QT_DLLS Core)
  if(ZT_BUILD_WINDOW)
    list(APPEND ZT_QT_DLLS Gui Widgets Network)
  endif()
  if(ZT_BUILD_TESTS)
    list(APPEND ZT_QT_DLLS Test)
  endif()
  # Qt's DLLs are in the bin folder of its prefix, two levels above its CMake packages.
  get_filename_component(ZT_QT_PREFIX "${Qt6_DIR}/../../.." ABSOLUTE)
  foreach(module IN LISTS ZT_QT_DLLS)
    file(COPY ${ZT_QT_PREFIX}/bin/Qt6${module}.dll DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endforeach()
  if(ZT_BUILD_WINDOW)
    file(COPY ${ZT_QT_PREFIX}/plugins/platforms/qwindows.dll
         DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/platforms)
    file(COPY ${ZT_QT_PREFIX}/plugins/styles/qwindowsvistastyle.dll
         DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/styles)
  endif()
endif()
