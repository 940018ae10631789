# Fails when a file of station/ or cli/ includes against the arrows of the tree:
#   app, cli -> station -> protocol -> usb -> firmware.
# Headers of the tree are included as "dir/File.h" from the top of the tree, or as "File.h"
# from beside the including file, which stays within its folder.
# Run as: cmake -DSOURCE_DIR=<top of the tree> -P ArrowsCheck.cmake

# Each rule: the folders it applies to, then what their files may not include (a regular
# expression on the text between the include's delimiters, delimiters kept), then why.
# The engine's own rules (firmware/, usb/, protocol/) are checked by EngineLayout.cmake.
set(rules
    "station|cli" "^\"app/" "app/ is the window and nothing else")

set(problems)
list(LENGTH rules rule_fields)
math(EXPR last_rule "${rule_fields} / 3 - 1")
foreach(rule RANGE ${last_rule})
  math(EXPR at "${rule} * 3")
  list(GET rules ${at} dirs)
  math(EXPR at "${at} + 1")
  list(GET rules ${at} forbidden)
  math(EXPR at "${at} + 1")
  list(GET rules ${at} reason)
  string(REPLACE "|" ";" dirs "${dirs}")
  foreach(dir IN LISTS dirs)
    file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.cpp)
    foreach(file IN LISTS files)
      file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"][^>\"]*[>\"]).*" "\\1" target
                             "${line}")
        if(target MATCHES "${forbidden}")
          list(APPEND problems "${file} includes ${target}: ${reason}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "Includes against the arrows:\n${text}")
endif()
message(STATUS "Includes follow the arrows")
