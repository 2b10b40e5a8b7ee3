# zip_folder(<folder> <zip file> <epoch>): writes <folder>, under its own name, into a zip file
# that depends only on the files' names and contents. Entries go in byte order of their paths,
# every file is stamped with <epoch> (seconds since 1970, in UTC) and stored with mode 0644, no
# owner or extra attributes are stored, and directories are not stored as entries.
# Needs ZIP, the Info-ZIP program. Run as a script with -DFOLDER= -DOUT= -DEPOCH= -DZIP= it zips
# that folder.
cmake_minimum_required(VERSION 3.25)

function(zip_folder folder out epoch)
  if(NOT epoch MATCHES "^[0-9]+$" OR epoch LESS 315532800)
    message(FATAL_ERROR "zip_folder: the time ${epoch} is not a number of seconds from 1980 on")
  endif()
  get_filename_component(parent "${folder}" DIRECTORY)
  get_filename_component(top "${folder}" NAME)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${parent}" "${folder}/*")
  list(SORT files)
  foreach(path IN LISTS files)
    file(CHMOD "${parent}/${path}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()
  execute_process(COMMAND touch -d @${epoch} ${files} WORKING_DIRECTORY "${parent}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${out}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC LC_ALL=C ${ZIP} -X -D -q -9 "${out}" ${files}
    WORKING_DIRECTORY "${parent}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  zip_folder("${FOLDER}" "${OUT}" "${EPOCH}")
endif()
