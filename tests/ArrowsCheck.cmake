# Fails when a file of station/, cli/ or app/ includes against the arrows of the tree:
#   app, cli -> station -> protocol -> usb -> firmware,
# where the window reaches devices through the station (app/ includes nothing of usb/) and front
# ends see the station's trackers, never the poller's records behind them, or when
# the program's files include each other in a cycle.
# Headers of the tree are included as "dir/File.h" from the top of the tree, or as "File.h"
# from beside the including file, which stays within its folder.
# Run as: cmake -DSOURCE_DIR=<top of the tree> -P ArrowsCheck.cmake

# Each rule: the folders it applies to, then what their files may not include (a regular
# expression on the text between the include's delimiters, delimiters kept), then why.
# The engine's own rules (firmware/, usb/, protocol/) are checked by EngineLayout.cmake.
cmake_minimum_required(VERSION 3.20)

set(rules
    "station|cli" "^\"app/" "app/ is the window and nothing else"
    "app" "^[<\"]usb/" "the window reaches devices through the station"
    "app|cli" "^[<\"]station/TrackerRecord[.]h" "front ends are shown trackers, not the poller's records")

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

# ---- include cycles among the program's files (the tests and benches stand outside the tree)
set(program_dirs firmware usb protocol station cli app emulator tools)
set(nodes)
foreach(dir IN LISTS program_dirs)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.cpp)
  list(APPEND nodes ${files})
endforeach()
foreach(file IN LISTS nodes)
  get_filename_component(folder ${file} DIRECTORY)
  set(edges)
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" target "${line}")
    if(EXISTS ${SOURCE_DIR}/${folder}/${target})
      list(APPEND edges ${folder}/${target})
    elseif(EXISTS ${SOURCE_DIR}/${target})
      list(APPEND edges ${target})
    endif()
  endforeach()
  string(MAKE_C_IDENTIFIER "${file}" key)
  set(edges_${key} ${edges})
endforeach()
# Files that include nothing left are taken away until none is; what stays lies on a cycle or
# includes a file that does.
set(left ${nodes})
set(changed TRUE)
while(changed)
  set(changed FALSE)
  set(kept)
  foreach(file IN LISTS left)
    string(MAKE_C_IDENTIFIER "${file}" key)
    set(blocked FALSE)
    foreach(target IN LISTS edges_${key})
      if(target IN_LIST left)
        set(blocked TRUE)
        break()
      endif()
    endforeach()
    if(blocked)
      list(APPEND kept ${file})
    else()
      set(changed TRUE)
    endif()
  endforeach()
  set(left ${kept})
endwhile()
if(left)
  list(JOIN left ", " text)
  list(APPEND problems "an include cycle runs through or below: ${text}")
endif()

if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "Includes against the arrows:\n${text}")
endif()
message(STATUS "Includes follow the arrows, in no cycle")
