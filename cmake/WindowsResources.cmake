# What a Windows program of this build carries as resources: the manifest that makes its byte
# strings UTF-8 (packaging/windows/program.manifest), its version information, and for the
# window the program's icon, made from the same picture as the Linux menu entry's.
#
# zt_windows_resources(<target> DESCRIPTION <text> [ICON])
set(ZT_WINDOWS_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest)
set(ZT_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/icons/zemtrak-loader.svg)
set(ZT_WINDOWS_ICON ${CMAKE_BINARY_DIR}/generated/zemtrak-loader.ico)

# The icon in the sizes the shell and the Start menu show, drawn from the SVG.
find_program(ZT_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ZT_ICOTOOL icotool REQUIRED)
set(ZT_ICON_SIZES 16 24 32 48 64 256)
set(ZT_ICON_PNGS)
foreach(size IN LISTS ZT_ICON_SIZES)
  set(png ${CMAKE_BINARY_DIR}/generated/icon/zemtrak-loader-${size}.png)
  add_custom_command(OUTPUT ${png}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/icon
                     COMMAND ${ZT_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${ZT_ICON_SVG}
                     DEPENDS ${ZT_ICON_SVG} VERBATIM)
  list(APPEND ZT_ICON_PNGS ${png})
endforeach()
add_custom_command(OUTPUT ${ZT_WINDOWS_ICON}
                   COMMAND ${ZT_ICOTOOL} -c -o ${ZT_WINDOWS_ICON} ${ZT_ICON_PNGS}
                   DEPENDS ${ZT_ICON_PNGS} COMMENT "The program's icon for Windows" VERBATIM)
add_custom_target(zt_windows_icon DEPENDS ${ZT_WINDOWS_ICON})

function(zt_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "ICON" "DESCRIPTION" "")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set(icon "")
  if(ARG_ICON)
    # The name Qt looks for when a window has no icon of its own.
    set(icon "IDI_ICON1 ICON \"${ZT_WINDOWS_ICON}\"\n")
    add_dependencies(${target} zt_windows_icon)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${ZT_WINDOWS_ICON})
  endif()
  string(REPLACE "." "," numeric "${PROJECT_VERSION}.0")
  file(GENERATE OUTPUT ${rc} CONTENT
"#include <winver.h>
1 24 \"${ZT_WINDOWS_MANIFEST}\"
${icon}VS_VERSION_INFO VERSIONINFO
FILEVERSION ${numeric}
PRODUCTVERSION ${numeric}
FILEOS VOS_NT_WINDOWS32
FILETYPE VFT_APP
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904B0\"
    BEGIN
      VALUE \"CompanyName\", \"Zemtrak\"
      VALUE \"FileDescription\", \"${ARG_DESCRIPTION}\"
      VALUE \"FileVersion\", \"${PROJECT_VERSION}\"
      VALUE \"OriginalFilename\", \"${target}.exe\"
      VALUE \"ProductName\", \"Zemtrak firmware loader\"
      VALUE \"ProductVersion\", \"${PROJECT_VERSION}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x409, 1200
  END
END
")
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${ZT_WINDOWS_MANIFEST})
endfunction()
