# Run by the release target (Release.cmake), with -D: GAUGEBENCH, DIST_DIR (the built modules),
# RELEASE_DIR, WORK_DIR, VERSION, EPOCH, README (the pilot's README.txt as the build wrote it),
# LICENSE (the project's licence), ZIP, CPACK and CPACK_CONFIG. Renders the previews into
# DIST_DIR/preview, then writes RELEASE_DIR afresh.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/zip_folder.cmake)

foreach(input GAUGEBENCH DIST_DIR RELEASE_DIR WORK_DIR VERSION EPOCH README LICENSE ZIP CPACK CPACK_CONFIG)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "make_release: ${input} not given")
  endif()
endforeach()

# Writes "<sha256>  <path>" for every file below `folder` but the sums file itself, in path order.
function(write_sums folder)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${folder}" "${folder}/*")
  list(REMOVE_ITEM files SHA256SUMS)
  list(SORT files)
  set(sums "")
  foreach(path IN LISTS files)
    file(SHA256 "${folder}/${path}" sum)
    string(APPEND sums "${sum}  ${path}\n")
  endforeach()
  file(WRITE "${folder}/SHA256SUMS" "${sums}")
endfunction()

file(GLOB modules LIST_DIRECTORIES false "${DIST_DIR}/*.dll" "${DIST_DIR}/*.gau")
list(SORT modules)
if(NOT modules)
  message(FATAL_ERROR "make_release: no modules in ${DIST_DIR}")
endif()

file(REMOVE_RECURSE "${DIST_DIR}/preview")
execute_process(COMMAND "${GAUGEBENCH}" preview "${DIST_DIR}" -o "${DIST_DIR}/preview" COMMAND_ERROR_IS_FATAL ANY)

# The pilot's package.
set(name tovel-panel-gauges-${VERSION})
set(stage "${WORK_DIR}/${name}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${stage}")
file(COPY ${modules} "${DIST_DIR}/preview" DESTINATION "${stage}")
# Both are read on Windows.
file(READ "${README}" readme)
string(REPLACE "\n" "\r\n" readme "${readme}")
file(WRITE "${stage}/README.txt" "${readme}")
configure_file("${LICENSE}" "${stage}/LICENSE.txt" @ONLY NEWLINE_STYLE CRLF)
write_sums("${stage}")
zip_folder("${stage}" "${WORK_DIR}/${name}.zip" ${EPOCH})

# gaugebench's Debian package.
execute_process(COMMAND "${CPACK}" --config "${CPACK_CONFIG}" -B "${WORK_DIR}/cpack"
  OUTPUT_VARIABLE cpack_output ERROR_VARIABLE cpack_output RESULT_VARIABLE cpack_result)
file(GLOB debs "${WORK_DIR}/cpack/*.deb")
list(LENGTH debs deb_count)
if(NOT cpack_result EQUAL 0 OR NOT deb_count EQUAL 1)
  message(FATAL_ERROR "make_release: cpack made no Debian package:\n${cpack_output}")
endif()

file(REMOVE_RECURSE "${RELEASE_DIR}")
file(COPY "${WORK_DIR}/${name}.zip" ${debs} DESTINATION "${RELEASE_DIR}")
write_sums("${RELEASE_DIR}")
message(STATUS "release in ${RELEASE_DIR}:")
file(GLOB published RELATIVE "${RELEASE_DIR}" "${RELEASE_DIR}/*")
foreach(file IN LISTS published)
  message(STATUS "  ${file}")
endforeach()
