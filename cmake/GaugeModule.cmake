# add_gauge_module(<target> FILE <file name> SOURCES <sources...> DEF <def file> RC <rc file>
#                  [RC_DIR <dir>] [RESOURCES <files the rc file embeds...>] [DESTINATION <dir>]
#                  [IMAGE_BASE <address>])
#
# Builds one freestanding gauge module: a PE32 DLL with no C runtime, no imports and no static
# constructors, exporting only what its module-definition file lists.
#
# The same sources give the same bytes in any build folder. The preferred image base is always set:
# left to GNU ld, it is hashed from the output path. Each shipped module names its own base, in a
# range of its own, so that they all load side by side in one process without being relocated;
# test modules share GAUGE_MODULE_DEFAULT_BASE. The resource script finds the files it embeds in
# RC_DIR (by default its own folder), where RESOURCES are named.

set(GAUGE_MODULE_COMPILE_OPTIONS
  -std=c++20 -Os -fomit-frame-pointer
  -march=pentium -mtune=pentium -mfpmath=387  # the Pentium: x87 floating point, no MMX, SSE or cmov
  # The host calls with the 4-byte stack alignment of 32-bit Windows. The modules keep the stack
  # 8-byte aligned for their doubles but never realign it on entry: no instruction they use faults
  # on a double that is only 4-byte aligned, so that costs at most a slower access.
  -mpreferred-stack-boundary=3
  -mno-accumulate-outgoing-args -mno-stack-arg-probe  # arguments pushed; no frame needs probing
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -fno-ident
  -Wall -Wextra -Werror -Wno-missing-field-initializers)

set(GAUGE_MODULE_DEFAULT_BASE 0x10000000)

set(GAUGE_MODULE_LINK_OPTIONS
  -nostdlib -static-libgcc
  -Wl,--entry,_gauge_entry@12
  -Wl,--dynamicbase -Wl,--nxcompat   # keeps the base relocations
  -Wl,--disable-auto-import -Wl,--disable-runtime-pseudo-reloc
  -Wl,--no-insert-timestamp
  -Wl,-T,${CMAKE_CURRENT_LIST_DIR}/gauge_module.ld
  -s)

function(add_gauge_module target)
  cmake_parse_arguments(GM "" "FILE;DEF;RC;RC_DIR;DESTINATION;IMAGE_BASE" "SOURCES;RESOURCES" ${ARGN})
  if(NOT GM_DESTINATION)
    set(GM_DESTINATION ${GAUGE_DIST_DIR})
  endif()
  if(NOT GM_IMAGE_BASE)
    set(GM_IMAGE_BASE ${GAUGE_MODULE_DEFAULT_BASE})
  endif()
  string(REGEX MATCH "\\.[^.]+$" suffix "${GM_FILE}")
  string(REGEX REPLACE "\\.[^.]+$" "" stem "${GM_FILE}")

  add_library(${target} SHARED ${GM_SOURCES} ${GM_DEF} ${GM_RC})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/frame)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${GAUGE_MODULE_COMPILE_OPTIONS}>)
  target_link_options(${target} PRIVATE ${GAUGE_MODULE_LINK_OPTIONS} -Wl,--image-base,${GM_IMAGE_BASE})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${stem}"
    SUFFIX "${suffix}"
    RUNTIME_OUTPUT_DIRECTORY "${GM_DESTINATION}"
    ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/import"
    LINKER_LANGUAGE CXX)
  if(GM_RC)
    set(rc_dir ${GM_RC_DIR})
    if(NOT rc_dir)
      get_filename_component(rc_dir "${GM_RC}" DIRECTORY)
    endif()
    if(NOT rc_dir)
      set(rc_dir ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    list(TRANSFORM GM_RESOURCES PREPEND "${rc_dir}/")
    set_source_files_properties(${GM_RC} PROPERTIES
      OBJECT_DEPENDS "${GM_RESOURCES}"
      COMPILE_FLAGS "-I${rc_dir}")
  endif()
endfunction()

# add_gauge(<folder>)
#
# Builds the gauge of gauges/<folder>/ as its declaration (cmake/Gauges.cmake) says: the frame and
# the folder's *.cpp, its bitmap resource script (the folder's one *.rc) wrapped in a resource
# script that adds the version resource, and an export file; the last two, and gauge_identity.h
# (GAUGE_NAME, the gauge header's name), are written from the declaration into the build folder.
function(add_gauge folder)
  set(dir ${GAUGES_SOURCE_DIR}/${folder})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${folder})
  set(file ${GAUGE_${folder}_FILE})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB bitmap_scripts RELATIVE ${dir} CONFIGURE_DEPENDS ${dir}/*.rc)
  file(GLOB resources RELATIVE ${dir} CONFIGURE_DEPENDS ${dir}/art/*.bmp ${dir}/*.h)
  list(SORT sources)
  list(LENGTH bitmap_scripts script_count)
  if(NOT sources OR NOT script_count EQUAL 1)
    message(FATAL_ERROR "gauges/${folder}: a gauge's folder holds its sources (*.cpp) and one resource script "
                        "(*.rc) naming its bitmaps")
  endif()

  # Every bitmap the layout or resource script names must be drawn: otherwise windres stops with
  # "can't open bitmap file", naming neither the gauge nor the fix. A bitmap removed later brings
  # configuring back here (the glob of art/*.bmp above).
  file(GLOB named_in RELATIVE ${dir} ${dir}/*.h ${dir}/*.rc)
  foreach(source IN LISTS named_in)
    file(STRINGS ${dir}/${source} lines REGEX "\"art/[^\"]+\\.bmp\"")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "art/[^\"]+\\.bmp" bitmap "${line}")
      if(NOT EXISTS ${dir}/${bitmap})
        message(FATAL_ERROR "gauges/${folder}/${bitmap}, named in gauges/${folder}/${source}, is missing: draw the "
                            "gauge's bitmaps with scripts/artwork (gauges/${folder}/art/draw.cpp draws them)")
      endif()
    endforeach()
  endforeach()

  set(GAUGE_FILE ${file})
  set(GAUGE_NAME ${GAUGE_${folder}_NAME})
  set(GAUGE_DESCRIPTION ${GAUGE_${folder}_DESCRIPTION})
  set(GAUGE_PRODUCT ${GAUGE_${folder}_PRODUCT})
  set(GAUGE_VERSION ${GAUGE_${folder}_VERSION})
  set(GAUGE_BITMAP_SCRIPT ${bitmap_scripts})
  set(GAUGE_FOLDER ${folder})
  string(REGEX REPLACE "\\.[^.]+$" "" stem "${file}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/gauge_module.def.in ${out}/${stem}.def @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/gauge_module.rc.in ${out}/${stem}.rc @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/gauge_identity.h.in ${out}/gauge_identity.h @ONLY)

  add_gauge_module(gauge_${folder}
    FILE ${file}
    IMAGE_BASE ${GAUGE_${folder}_IMAGE_BASE}
    SOURCES ${PROJECT_SOURCE_DIR}/frame/frame.cpp ${sources}
    DEF ${out}/${stem}.def
    RC ${out}/${stem}.rc
    RC_DIR ${dir}
    RESOURCES ${resources} ${bitmap_scripts} ../layout.h)
  target_include_directories(gauge_${folder} PRIVATE ${out})
endfunction()
