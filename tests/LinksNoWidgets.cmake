# Fails when any of FILES (a ;-list of programs) loads a Qt Widgets or Qt Gui library: the
# engine and its tests link Qt Core only. Run as: cmake -DFILES=... -P LinksNoWidgets.cmake
foreach(file IN LISTS FILES)
  execute_process(COMMAND ldd ${file} OUTPUT_VARIABLE libs RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "ldd ${file} failed")
  endif()
  if(libs MATCHES "libQt6(Widgets|Gui)")
    message(FATAL_ERROR "${file} loads ${CMAKE_MATCH_0}:\n${libs}")
  endif()
  message(STATUS "${file}: Qt Core only")
endforeach()
