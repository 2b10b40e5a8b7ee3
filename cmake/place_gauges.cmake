# Run by the build, with -D: GAUGEBENCH, PANEL (gauges/panel.json), DIST_DIR (the built modules) and
# OUTPUT. Writes the panel for `gaugebench serve`: PANEL as it is when it places every gauge folder's
# module (cmake/Gauges.cmake); else PANEL with each missing module added in a row below the others,
# and each host variable such a module reads that PANEL does not offer added from 0 to 20000, as
# serve offers the variables of a folder of modules. Says which it added, and where to place them.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Gauges.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/GaugeFacts.cmake)

foreach(input GAUGEBENCH PANEL DIST_DIR OUTPUT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "place_gauges: ${input} not given")
  endif()
endforeach()

set(gap 16)  # pixels between gauges, as serve lays out a folder
file(READ ${PANEL} panel)
string(JSON module_count LENGTH "${panel}" modules)
string(JSON variable_count LENGTH "${panel}" variables)

# Where the panel's modules end, and which files and variables it holds.
set(bottom 0)
set(placed)
set(offered)
math(EXPR last "${module_count} - 1")
foreach(i RANGE ${last})
  string(JSON file GET "${panel}" modules ${i} file)
  string(JSON y GET "${panel}" modules ${i} y)
  string(JSON scale ERROR_VARIABLE no_scale GET "${panel}" modules ${i} scale)
  if(no_scale)
    set(scale 1)
  endif()
  list(APPEND placed ${file})
  if(EXISTS ${DIST_DIR}/${file})
    gauge_facts(${DIST_DIR}/${file} module)
    math(EXPR end "${y} + ${module_HEIGHT} * ${scale}")  # scale is a whole number in our panel
    if(end GREATER bottom)
      set(bottom ${end})
    endif()
  endif()
endforeach()
if(variable_count GREATER 0)
  math(EXPR last "${variable_count} - 1")
  foreach(i RANGE ${last})
    string(JSON token GET "${panel}" variables ${i} token)
    list(APPEND offered ${token})
  endforeach()
endif()

set(x 0)
math(EXPR y "${bottom} + ${gap}")
set(added)
foreach(folder IN LISTS GAUGE_FOLDERS)
  set(file ${GAUGE_${folder}_FILE})
  if(file IN_LIST placed)
    continue()
  endif()
  gauge_facts(${DIST_DIR}/${file} module)
  string(JSON panel SET "${panel}" modules ${module_count}
         "{\"file\": \"${file}\", \"x\": ${x}, \"y\": ${y}, \"scale\": 1}")
  math(EXPR module_count "${module_count} + 1")
  math(EXPR x "${x} + ${module_WIDTH} + ${gap}")
  foreach(token IN LISTS module_TOKENS)
    if(NOT token IN_LIST offered)
      string(JSON panel SET "${panel}" variables ${variable_count}
             "{\"token\": ${token}, \"name\": \"variable ${token}\", \"unit\": \"\", \"min\": 0, \"max\": 20000}")
      math(EXPR variable_count "${variable_count} + 1")
      list(APPEND offered ${token})
    endif()
  endforeach()
  list(APPEND added "gauges/${folder} (${file})")
endforeach()

if(added)
  list(JOIN added ", " added)
  message(STATUS "panel.json: placed ${added} below the panel; "
                 "to choose the place, add the module to \"modules\" in gauges/panel.json")
  file(WRITE ${OUTPUT} "${panel}\n")
else()
  configure_file(${PANEL} ${OUTPUT} COPYONLY)
endif()
