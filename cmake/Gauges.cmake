# The gauges this tree builds: every folder gauges/<folder>/ holding a declaration gauge.cmake, in
# folder order. A declaration is one call
#
#   gauge(FILE <file name> NAME <gauge name> IMAGE_BASE <address>
#         DESCRIPTION <FileDescription> PRODUCT <ProductName> VERSION <FileVersion and ProductVersion>)
#
# and says everything the gauge is to the simulator and to Windows; the rest is derived from the
# folder: its sources (*.cpp), its bitmap resource script (*.rc), its export file and version
# resource (written from the declaration), its artwork (art/), the pilot's text (README.txt).
#
# After include(cmake/Gauges.cmake) (in a project or a script), GAUGE_FOLDERS lists the folders, and for each folder F the
# variables GAUGE_<F>_FILE, _NAME, _IMAGE_BASE, _DESCRIPTION, _PRODUCT and _VERSION hold its
# declaration. Configuring stops on a faulty declaration, naming the folder.

include_guard(GLOBAL)

# A script may read another folder of gauges (the configure checks' tests do).
if(NOT DEFINED GAUGES_SOURCE_DIR)
  set(GAUGES_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../gauges)
endif()
cmake_path(NORMAL_PATH GAUGES_SOURCE_DIR)
# Each module's image may take this much address space from its base; the bases of the gauges
# must lie this far apart. A built module larger than this is refused by cmake/validate_gauges.cmake.
set(GAUGE_IMAGE_SPAN 0x100000)
set(GAUGE_DECLARATION_KEYS FILE NAME IMAGE_BASE DESCRIPTION PRODUCT VERSION)

# Texts of a declaration go verbatim into C++ string literals and resource scripts, and the pilot
# reads them in a text editor of 1998: printable ASCII without quotation marks or backslashes.
function(_gauge_check_text folder key text)
  if(text STREQUAL "" OR NOT text MATCHES "^[] !#-[^-~]+$")
    message(FATAL_ERROR "gauges/${folder}/gauge.cmake: ${key} \"${text}\" must be printable ASCII "
                        "without quotation marks or backslashes")
  endif()
endfunction()

# Called by a declaration: records it for the folder being read (_GAUGE_FOLDER).
function(gauge)
  cmake_parse_arguments(PARSE_ARGV 0 G "" "${GAUGE_DECLARATION_KEYS}" "")
  set(folder ${_GAUGE_FOLDER})
  if(G_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "gauges/${folder}/gauge.cmake: unknown words: ${G_UNPARSED_ARGUMENTS}")
  endif()
  foreach(key IN LISTS GAUGE_DECLARATION_KEYS)
    _gauge_check_text(${folder} ${key} "${G_${key}}")
    set(GAUGE_${folder}_${key} "${G_${key}}" PARENT_SCOPE)
  endforeach()
  if(NOT G_FILE MATCHES "^[A-Za-z0-9_][A-Za-z0-9_.-]*\\.(dll|gau)$")
    message(FATAL_ERROR "gauges/${folder}/gauge.cmake: FILE ${G_FILE} must be a plain file name ending .dll or .gau")
  endif()
  # Windows maps a library on a 64 KiB boundary, below the 2 GiB of a 32-bit process's own space.
  if(G_IMAGE_BASE MATCHES "^0x[0-9A-Fa-f]+0000$")
    math(EXPR base "${G_IMAGE_BASE}")
  endif()
  if(NOT DEFINED base OR base GREATER_EQUAL 2147483648 OR base LESS 268435456)
    message(FATAL_ERROR "gauges/${folder}/gauge.cmake: IMAGE_BASE ${G_IMAGE_BASE} must be a multiple of "
                        "0x10000 from 0x10000000 to below 0x80000000")
  endif()
  if(NOT G_VERSION MATCHES "^[0-9]+(\\.[0-9]+)*$")
    message(FATAL_ERROR "gauges/${folder}/gauge.cmake: VERSION ${G_VERSION} must be numbers joined by dots")
  endif()
endfunction()

# A configured tree looks again when a folder comes or goes; a script (-P) reads them as they are.
set(_gauge_glob_flags CONFIGURE_DEPENDS)
if(CMAKE_SCRIPT_MODE_FILE)
  set(_gauge_glob_flags)
endif()
file(GLOB _gauge_declarations RELATIVE ${GAUGES_SOURCE_DIR} ${_gauge_glob_flags} ${GAUGES_SOURCE_DIR}/*/gauge.cmake)
list(SORT _gauge_declarations)
set(GAUGE_FOLDERS)
foreach(_declaration IN LISTS _gauge_declarations)
  cmake_path(GET _declaration PARENT_PATH _GAUGE_FOLDER)
  if(NOT _GAUGE_FOLDER MATCHES "^[a-z][a-z0-9_]*$")
    message(FATAL_ERROR "gauges/${_GAUGE_FOLDER}: a gauge's folder name is lower-case letters, digits and _")
  endif()
  include(${GAUGES_SOURCE_DIR}/${_declaration})
  foreach(_key IN LISTS GAUGE_DECLARATION_KEYS)
    if(NOT DEFINED GAUGE_${_GAUGE_FOLDER}_${_key})
      message(FATAL_ERROR "gauges/${_GAUGE_FOLDER}/gauge.cmake: declares no gauge(...)")
    endif()
  endforeach()
  # Two modules whose images overlap cannot both load at their bases; two of one file name overwrite
  # each other; two of one stem (the name without .dll or .gau) are one module to panel.cfg, which
  # names a module by its stem, and one import library to the linker.
  math(EXPR _base "${GAUGE_${_GAUGE_FOLDER}_IMAGE_BASE}")
  math(EXPR _end "${_base} + ${GAUGE_IMAGE_SPAN}")
  math(EXPR _end_text "${_end}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "\\.[^.]+$" "" _stem "${GAUGE_${_GAUGE_FOLDER}_FILE}")
  string(TOLOWER "${_stem}" _stem)
  foreach(_other IN LISTS GAUGE_FOLDERS)
    math(EXPR _other_base "${GAUGE_${_other}_IMAGE_BASE}")
    math(EXPR _other_end "${_other_base} + ${GAUGE_IMAGE_SPAN}")
    math(EXPR _other_end_text "${_other_end}" OUTPUT_FORMAT HEXADECIMAL)
    if(_base LESS _other_end AND _other_base LESS _end)
      message(FATAL_ERROR "gauges/${_other}/gauge.cmake (IMAGE_BASE ${GAUGE_${_other}_IMAGE_BASE}, its image "
                          "${GAUGE_${_other}_IMAGE_BASE} to below ${_other_end_text}) and gauges/${_GAUGE_FOLDER}/gauge.cmake "
                          "(IMAGE_BASE ${GAUGE_${_GAUGE_FOLDER}_IMAGE_BASE}, to below ${_end_text}) overlap: give each gauge "
                          "a base of its own, ${GAUGE_IMAGE_SPAN} apart (the next free one of the 0x63x00000 row)")
    endif()
    string(REGEX REPLACE "\\.[^.]+$" "" _other_stem "${GAUGE_${_other}_FILE}")
    string(TOLOWER "${_other_stem}" _other_stem)
    if(_stem STREQUAL _other_stem)
      message(FATAL_ERROR "gauges/${_other}/gauge.cmake (FILE ${GAUGE_${_other}_FILE}) and gauges/${_GAUGE_FOLDER}/gauge.cmake "
                          "(FILE ${GAUGE_${_GAUGE_FOLDER}_FILE}) declare one stem, ${_stem}: panel.cfg names a module by "
                          "its stem, so give each a file name of its own")
    endif()
  endforeach()
  list(APPEND GAUGE_FOLDERS ${_GAUGE_FOLDER})
endforeach()
unset(_GAUGE_FOLDER)
if(NOT GAUGE_FOLDERS)
  message(FATAL_ERROR "no gauges/*/gauge.cmake found in ${GAUGES_SOURCE_DIR}")
endif()

# Writes into <folder> the C++ header gauge_modules.h: `gauge_modules::kModules`, every gauge module
# of GAUGE_FOLDERS with its declaration, for the tests and benchmarks that go over them all.
function(gauge_write_module_table folder)
  set(entries "")
  foreach(gauge IN LISTS GAUGE_FOLDERS)
    string(APPEND entries
      "    {\n"
      "        .name = \"${gauge}\",\n"
      "        .file = \"${GAUGE_${gauge}_FILE}\",\n"
      "        .gauge_name = \"${GAUGE_${gauge}_NAME}\",\n"
      "        .image_base = ${GAUGE_${gauge}_IMAGE_BASE},\n"
      "        .file_description = \"${GAUGE_${gauge}_DESCRIPTION}\",\n"
      "        .product_name = \"${GAUGE_${gauge}_PRODUCT}\",\n"
      "        .version = \"${GAUGE_${gauge}_VERSION}\",\n"
      "    },\n")
  endforeach()
  file(CONFIGURE OUTPUT ${folder}/gauge_modules.h @ONLY CONTENT [=[
// Written by the build from gauges/*/gauge.cmake: every gauge module this tree builds, in the order
// of their folders, as each declares itself.
#pragma once

#include <cstdint>

namespace gauge_modules {

struct Module {
  const char* name;  // its folder under gauges/; names its test instances
  const char* file;  // its file in dist/
  const char* gauge_name;  // the name in its gauge header
  std::uint32_t image_base;  // its preferred base
  const char* file_description;  // its version resource's strings
  const char* product_name;
  const char* version;  // FileVersion and ProductVersion
};

inline constexpr Module kModules[] = {
@entries@};

}  // namespace gauge_modules
]=])
endfunction()
