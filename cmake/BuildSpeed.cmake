# How the native targets build faster, applied here after every target exists so that a target's
# own CMakeLists need not know; a target that this tree does not build is skipped.
#
# Precompiled headers: the large header-only libraries that many sources include (GoogleTest,
# nlohmann/json, Boost.Beast) are parsed once per target instead of once per source. Not for the
# live panel's server and its tests: their units (below) are the longest steps of the build, and
# would wait for the header to be compiled before they start.

set(GAUGE_STD_HEADERS <algorithm> <cstdint> <filesystem> <functional> <map> <memory> <optional> <set>
                      <sstream> <string> <string_view> <vector>)

function(gauge_precompile target)
  if(TARGET ${target})
    target_precompile_headers(${target} PRIVATE ${GAUGE_STD_HEADERS} ${ARGN})
  endif()
endfunction()

gauge_precompile(gauge_tests_sources <gtest/gtest.h> <nlohmann/json.hpp> <cmath> <limits> <fstream>)

# Unity builds: each of these targets is compiled in units of several sources (the number after
# its name). gaugebench's commands share CLI11, whose inline functions every source that includes
# it compiles anew; the bench, the server and the test programs share GoogleTest, json, Beast and
# bench templates, which a unit compiles once. The server's tests, each of whose sources takes half
# a minute, go two to a unit, so that their three units run side by side. A test source keeps its
# own names in `namespace GAUGE_UNITY_ID`, unique to the source, where a program of one source a
# unit would have used an anonymous namespace.
foreach(target_batch gaugebench:6 bench:6 gauge_serve:6 gauge_tests_sources:6 serve_tests_sources:2)
  string(REPLACE ":" ";" target_batch ${target_batch})
  list(GET target_batch 0 target)
  list(GET target_batch 1 batch)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch}
                                               UNITY_BUILD_UNIQUE_ID GAUGE_UNITY_ID)
  endif()
endforeach()
