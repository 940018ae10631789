# Fails when any of FILES (a ;-list of programs) loads a Qt Widgets, Qt Gui or Qt Network
# library: the engine and its tests link Qt Core only. With DIRS (a ;-list of folders) every
# program (a file whose name has no dot) and shared library in them is checked too (the build
# without the window).
# Run as: cmake -DFILES=... [-DDIRS=...] -P LinksNoWidgets.cmake
foreach(dir IN LISTS DIRS)
  file(GLOB found LIST_DIRECTORIES false "${dir}/*")
  foreach(candidate IN LISTS found)
    get_filename_component(name "${candidate}" NAME)
    if(NOT name MATCHES "\\." OR name MATCHES "\\.so(\\.[0-9]+)*$")
      list(APPEND FILES "${candidate}")
    endif()
  endforeach()
endforeach()
if(NOT FILES)
  message(FATAL_ERROR "no program to check")
endif()
foreach(file IN LISTS FILES)
  execute_process(COMMAND ldd ${file} OUTPUT_VARIABLE libs RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "ldd ${file} failed")
  endif()
  if(libs MATCHES "libQt6(Widgets|Gui|Network)")
    message(FATAL_ERROR "${file} loads ${CMAKE_MATCH_0}:\n${libs}")
  endif()
  message(STATUS "${file}: Qt Core only")
endforeach()
