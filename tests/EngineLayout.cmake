# Fails when the engine (firmware/, usb/, protocol/) stops being standard C++ under its front
# ends, from its sources and from the build:
# - a file of the engine includes a Qt header, or a header of station/, app/ or cli/;
# - a file of usb/ includes protocol/, or one of firmware/ includes usb/ or protocol/ (the arrows
#   run protocol -> usb -> firmware);
# - the engine's CMake files mention Qt or its code generators;
# - a source of the engine is compiled with Qt's headers or definitions (compile_commands.json;
#   in a unity build, the batches that CMake writes under the engine's folders of BINARY_DIR).
# Run as: cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DCOMPILE_COMMANDS=.../compile_commands.json
#   -P EngineLayout.cmake
set(engineDirs firmware usb protocol)
set(faults)

# An #include line up to the header's name; `(\.\./)*` catches a path that climbs out of its
# folder. Qt's own headers are <QClass>, <QtModule/...> and the lower-case <qglobal.h> kind.
set(include "^[ \t]*#[ \t]*include[ \t]*")
set(qtHeader "${include}<(Q|q[a-z0-9_]*\\.h>)")
set(frontEndHeader "${include}[<\"](\\.\\./)*(station|app|cli)/")
set(protocolHeader "${include}[<\"](\\.\\./)*protocol/")
set(usbOrProtocolHeader "${include}[<\"](\\.\\./)*(usb|protocol)/")

set(sourceCount 0)
foreach(dir IN LISTS engineDirs)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.hpp ${SOURCE_DIR}/${dir}/*.cpp
       ${SOURCE_DIR}/${dir}/*.cc ${SOURCE_DIR}/${dir}/*.inc)
  foreach(source IN LISTS sources)
    math(EXPR sourceCount "${sourceCount} + 1")
    file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "${include}")
    foreach(line IN LISTS lines)
      if(line MATCHES "${qtHeader}")
        list(APPEND faults "${source} includes a Qt header: ${line}")
      elseif(line MATCHES "${frontEndHeader}")
        list(APPEND faults "${source} includes a front end's header: ${line}")
      elseif(dir STREQUAL "usb" AND line MATCHES "${protocolHeader}")
        list(APPEND faults "${source} includes protocol/ from usb/: ${line}")
      elseif(dir STREQUAL "firmware" AND line MATCHES "${usbOrProtocolHeader}")
        list(APPEND faults "${source} includes ${CMAKE_MATCH_2}/ from firmware/: ${line}")
      endif()
    endforeach()
  endforeach()

  if(EXISTS ${SOURCE_DIR}/${dir}/CMakeLists.txt)
    file(STRINGS ${SOURCE_DIR}/${dir}/CMakeLists.txt lines REGEX "Qt[0-9]*::|AUTO(MOC|UIC|RCC)")
    foreach(line IN LISTS lines)
      list(APPEND faults "${dir}/CMakeLists.txt builds with Qt: ${line}")
    endforeach()
  endif()
endforeach()
if(sourceCount EQUAL 0)
  list(APPEND faults "no source of the engine under ${SOURCE_DIR}")
endif()

# The build: Qt's include directories (.../qt6/QtCore), its QT_*_LIB definitions and the
# generated moc folders come with any link to a Qt library, however indirect.
if(NOT EXISTS "${COMPILE_COMMANDS}")
  list(APPEND faults "${COMPILE_COMMANDS} is missing (CMAKE_EXPORT_COMPILE_COMMANDS)")
else()
  file(READ "${COMPILE_COMMANDS}" json)
  string(JSON entries LENGTH "${json}")
  set(compiledCount 0)
  if(entries GREATER 0)
    math(EXPR last "${entries} - 1")
    foreach(i RANGE ${last})
      string(JSON file GET "${json}" ${i} file)
      foreach(dir IN LISTS engineDirs)
        string(FIND "${file}" "${SOURCE_DIR}/${dir}/" at)
        if(NOT at EQUAL 0 AND BINARY_DIR)
          string(FIND "${file}" "${BINARY_DIR}/${dir}/CMakeFiles/" at)
        endif()
        if(at EQUAL 0)
          math(EXPR compiledCount "${compiledCount} + 1")
          string(JSON command GET "${json}" ${i} command)
          if(command MATCHES "/qt[56]/|-DQT_[A-Z_]+|_autogen")
            list(APPEND faults "${file} is compiled with Qt (${CMAKE_MATCH_0})")
          endif()
        endif()
      endforeach()
    endforeach()
  endif()
  if(compiledCount EQUAL 0)
    list(APPEND faults "no source of the engine in ${COMPILE_COMMANDS}")
  endif()
endif()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "The engine is to be standard C++ under its front ends:\n${text}")
endif()
message(STATUS "${sourceCount} sources of the engine: no Qt, no include against the arrows")
