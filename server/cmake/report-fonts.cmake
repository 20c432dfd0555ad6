# The daily report's fonts sit next to the server binary (build/server/fonts), copied from
# the vazirmatn npm package that scripts/setup.sh installs into web/node_modules.
# Included by server/CMakeLists.txt; also run as a script (cmake -P) by the build, so fonts
# installed after the configure step still arrive.
set(SV_FONT_FILES Vazirmatn-Regular.ttf Vazirmatn-Bold.ttf)

if(CMAKE_SCRIPT_MODE_FILE)
  foreach(font ${SV_FONT_FILES})
    if(EXISTS "${SRC}/${font}")
      file(COPY "${SRC}/${font}" DESTINATION "${DST}")
    else()
      message(WARNING "${SRC}/${font} is missing (run scripts/setup.sh): report PDFs fall back to the system's fonts")
    endif()
  endforeach()
  return()
endif()

set(SORVANEL_FONT_SOURCE_DIR "${PROJECT_SOURCE_DIR}/web/node_modules/vazirmatn/fonts/ttf"
  CACHE PATH "Folder holding Vazirmatn-Regular.ttf and Vazirmatn-Bold.ttf")
set(SV_FONT_ARGS -DSRC=${SORVANEL_FONT_SOURCE_DIR} -DDST=${CMAKE_CURRENT_BINARY_DIR}/fonts
  -P ${CMAKE_CURRENT_LIST_FILE})
execute_process(COMMAND ${CMAKE_COMMAND} ${SV_FONT_ARGS})
add_custom_target(sorvanel-fonts ALL COMMAND ${CMAKE_COMMAND} ${SV_FONT_ARGS} VERBATIM)
