# gauge_facts(<module file> <prefix>), for scripts run by the build: what `gaugebench inspect` (the
# program GAUGEBENCH) reads from a built module. Sets <prefix>_NAME (the gauge header's name),
# <prefix>_WIDTH and <prefix>_HEIGHT (the background bitmap's size after set-up) and <prefix>_TOKENS
# (the host variables its elements and set-up read, sorted, without 0) and <prefix>_IMAGE_SIZE (the
# address space its image takes from its base).
include_guard(GLOBAL)

function(gauge_facts module prefix)
  execute_process(COMMAND ${GAUGEBENCH} inspect --json ${module}
    OUTPUT_VARIABLE json ERROR_VARIABLE error RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gaugebench inspect ${module}: ${error}")
  endif()
  string(JSON name GET "${json}" gauge name)
  string(JSON image_size GET "${json}" file size_of_image)
  string(JSON width GET "${json}" setup background_size 0)
  string(JSON height GET "${json}" setup background_size 1)
  string(JSON elements GET "${json}" elements)
  string(JSON prepared GET "${json}" setup prepared_variables)
  string(REGEX MATCHALL "\"token\" *: *[0-9]+" found "${elements}${prepared}")
  set(tokens)
  foreach(match IN LISTS found)
    string(REGEX REPLACE ".*: *" "" token "${match}")
    if(NOT token EQUAL 0)
      list(APPEND tokens ${token})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES tokens)
  list(SORT tokens COMPARE NATURAL)
  set(${prefix}_NAME "${name}" PARENT_SCOPE)
  set(${prefix}_WIDTH ${width} PARENT_SCOPE)
  set(${prefix}_HEIGHT ${height} PARENT_SCOPE)
  set(${prefix}_TOKENS ${tokens} PARENT_SCOPE)
  set(${prefix}_IMAGE_SIZE ${image_size} PARENT_SCOPE)
endfunction()
