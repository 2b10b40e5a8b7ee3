# What the build refuses of the gauge folders, on scratch folders of gauges: configuring
# (cmake/Gauges.cmake) refuses two gauges whose images overlap or whose file stems match, naming both
# folders and both ranges or files; scripts/build's check of the built modules
# (cmake/validate_gauges.cmake) refuses a module that validate fails, one that warns unless its
# folder says why, and one that reads a host variable its pilot.txt does not list, quoting validate's
# line. Run with -D: SOURCE (the source tree), SCRATCH (a folder of this test's own, removed at the
# end), GAUGEBENCH and FIXTURES (the fixture modules).
cmake_minimum_required(VERSION 3.25)
include(${SOURCE}/cmake/GaugeFacts.cmake)
file(REMOVE_RECURSE ${SCRATCH})

set(failures)
# A gauges folder under SCRATCH/<case>/, one sub-folder a gauge: `gauge(...)` arguments per folder.
function(declare case folder file base)
  file(WRITE ${SCRATCH}/${case}/${folder}/gauge.cmake
       "gauge(FILE ${file} NAME \"N ${folder}\" IMAGE_BASE ${base} DESCRIPTION \"D\" PRODUCT \"P\" VERSION 1.0)\n")
endfunction()

# Runs `script` over the gauges of SCRATCH/<case>; `expect` is "ok" or the texts the refusal must hold.
function(expect_outcome case script expect)
  execute_process(COMMAND ${CMAKE_COMMAND} -DGAUGES_SOURCE_DIR=${SCRATCH}/${case} -DGAUGEBENCH=${GAUGEBENCH}
                          -DDIST_DIR=${FIXTURES} -P ${script}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
  if(expect STREQUAL "ok")
    if(NOT result EQUAL 0)
      set(failures "${failures}\n${case}: refused, but should pass: ${said}" PARENT_SCOPE)
    endif()
    return()
  endif()
  if(result EQUAL 0)
    set(failures "${failures}\n${case}: passed, but should be refused" PARENT_SCOPE)
    return()
  endif()
  foreach(text IN LISTS expect)
    string(FIND "${said}" "${text}" at)
    if(at LESS 0)
      set(failures "${failures}\n${case}: the refusal does not say \"${text}\": ${said}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

set(configure ${SOURCE}/cmake/Gauges.cmake)

declare(apart one one.gau 0x63200000)
declare(apart two two.gau 0x63300000)
expect_outcome(apart ${configure} ok)

declare(overlap egt exhaust_temp.gau 0x63200000)
declare(overlap tach tach.gau 0x63210000)
expect_outcome(overlap ${configure} "gauges/egt/gauge.cmake;gauges/tach/gauge.cmake;0x63200000 to below 0x63300000;0x63210000, to below 0x63310000")

declare(stem egt exhaust_temp.gau 0x63200000)
declare(stem import exhaust_temp.dll 0x63500000)
expect_outcome(stem ${configure} "gauges/egt/gauge.cmake (FILE exhaust_temp.gau);gauges/import/gauge.cmake (FILE exhaust_temp.dll);one stem, exhaust_temp")

declare(stem_case a Needle.gau 0x63200000)
declare(stem_case b needle.dll 0x63300000)
expect_outcome(stem_case ${configure} "one stem, needle")

# The built modules' check: each case one folder whose module is a fixture.
set(check ${SOURCE}/cmake/validate_gauges.cmake)
function(fixture_gauge case file pilot)
  declare(${case} g ${file} 0x63200000)
  file(WRITE ${SCRATCH}/${case}/g/pilot.txt "${pilot}")
endfunction()
function(pilot_listing file out)
  gauge_facts(${FIXTURES}/${file} facts)
  set(text "Host variables it reads:\n")
  foreach(token IN LISTS facts_TOKENS)
    string(APPEND text "  ${token}  a variable\n")
  endforeach()
  set(${out} "${text}\nMouse areas: none.\n" PARENT_SCOPE)
endfunction()

pilot_listing(fixture_flaw_sound.dll sound_pilot)
fixture_gauge(clean fixture_flaw_sound.dll "${sound_pilot}")
expect_outcome(clean ${check} ok)

fixture_gauge(unlisted fixture_flaw_sound.dll "Host variables it reads: none.\n")
gauge_facts(${FIXTURES}/fixture_flaw_sound.dll sound)
list(GET sound_TOKENS 0 first_token)
expect_outcome(unlisted ${check} "gauges/g: the module reads host variable ${first_token};gauges/g/pilot.txt")

pilot_listing(fixture_flaw_dial_table_unordered.dll unordered_pilot)
fixture_gauge(fails fixture_flaw_dial_table_unordered.dll "${unordered_pilot}")
expect_outcome(fails ${check} "gauges/g: fixture_flaw_dial_table_unordered.dll: fail needle.dial-table-not-increasing:")

pilot_listing(fixture_flaw_cpuid_sse2.dll sse2_pilot)
fixture_gauge(warns fixture_flaw_cpuid_sse2.dll "${sse2_pilot}")
expect_outcome(warns ${check} "gauges/g: fixture_flaw_cpuid_sse2.dll: warn cpu.sse2:;gauges/g/known_warnings.txt")

fixture_gauge(warns_known fixture_flaw_cpuid_sse2.dll "${sse2_pilot}")
file(WRITE ${SCRATCH}/warns_known/g/known_warnings.txt "cpu.sse2  built for the Pentium 4 only\n")
expect_outcome(warns_known ${check} ok)

file(REMOVE_RECURSE ${SCRATCH})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
