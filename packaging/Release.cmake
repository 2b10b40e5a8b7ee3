# The release: gaugebench installed the Linux way (bin/, its manual page, its Debian package) and
# the pilot's package. `cmake --build <build> --target release` writes into GAUGE_RELEASE_DIR:
#   tovel-panel-gauges-<version>.zip  the modules, README.txt, LICENSE.txt, SHA256SUMS and the previews
#   gaugebench_<version>_<arch>.deb   gaugebench, its manual page, copyright and changelog
#   SHA256SUMS                        of the two
# Every date inside them is the release time, so that the same commit gives the same files.

set(GAUGE_RELEASE_DIR "${GAUGE_DIST_DIR}/release" CACHE PATH "Where the release target writes the pilot's package and the Debian package")
set(GAUGE_MAINTAINER "Tovel panel gauges <gauges@tovel.org>" CACHE STRING "Maintainer of the Debian package")

# The release time: SOURCE_DATE_EPOCH when set, else the time of the commit built, else a fixed time.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(GAUGE_RELEASE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  set(GAUGE_RELEASE_EPOCH 946684800)  # 2000-01-01
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_result)
    if(git_result EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(GAUGE_RELEASE_EPOCH ${commit_time})
    endif()
  endif()
endif()

# gaugebench's manual page, made from its --help at build time.
find_program(GAUGE_HELP2MAN help2man REQUIRED)
find_program(GAUGE_GZIP gzip REQUIRED)
set(manual ${CMAKE_CURRENT_BINARY_DIR}/gaugebench.1)
add_custom_command(OUTPUT ${manual}.gz
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${GAUGE_RELEASE_EPOCH}
    ${GAUGE_HELP2MAN} --no-info --section=1 --output=${manual}
      "--name=runs panel gauge modules of the 1998 panel format in an emulated host"
      $<TARGET_FILE:gaugebench>
  COMMAND ${GAUGE_GZIP} -9 -n -f -k ${manual}
  DEPENDS gaugebench
  COMMENT "Writing gaugebench's manual page"
  VERBATIM)
add_custom_target(gaugebench_manual ALL DEPENDS ${manual}.gz)

# The Debian changelog of this version, dated at the release time, and the copyright notice.
execute_process(COMMAND date -u -R -d @${GAUGE_RELEASE_EPOCH}
  OUTPUT_VARIABLE release_date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND date -u +%Y -d @${GAUGE_RELEASE_EPOCH}
  OUTPUT_VARIABLE release_year OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
# The copyright file carries the licence's terms from LICENSE, as a Debian licence paragraph: each
# line indented by one space, an empty line written as " .".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(FIND "${licence}" "Permission is hereby granted" terms_start)
if(terms_start EQUAL -1)
  message(FATAL_ERROR "LICENSE: the Expat licence's terms (\"Permission is hereby granted ...\") not found")
endif()
string(SUBSTRING "${licence}" ${terms_start} -1 licence_terms)
string(STRIP "${licence_terms}" licence_terms)
string(REPLACE "\n\n" "\n.\n" licence_terms "${licence_terms}")
string(REPLACE "\n" "\n " licence_terms " ${licence_terms}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  COMMAND ${GAUGE_GZIP} -9 -n -f -k ${CMAKE_CURRENT_BINARY_DIR}/changelog
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog
  VERBATIM)
add_custom_target(gaugebench_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)

include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS gaugebench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${manual}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The bench's default panel: the variables, events, engine and FlightGear mapping that an aircraft's
# panel.cfg is served with when no panel file is named.
install(FILES ${PROJECT_SOURCE_DIR}/gauges/panel.json DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/gaugebench)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/gaugebench)
# cpack installs the project into its staging folder from within the release target: installing
# must not build everything first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The Debian package of gaugebench.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gaugebench)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${GAUGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bench for panel gauge modules of the 1998 panel format")
string(CONCAT CPACK_PACKAGE_DESCRIPTION  # lines of at most 80 columns
  "gaugebench loads panel gauge modules (32-bit Windows DLLs of the panel system\n"
  "of Flight Simulator 98 and Combat Flight Simulator) into an x86 emulator and\n"
  "plays the simulator's part, so that a panel designer can inspect, validate,\n"
  "render and click a gauge on Linux without the simulator.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)

# The pilot's README.txt, each gauge's section from its module and its folder's pilot.txt.
set(GAUGE_PILOT_README ${CMAKE_CURRENT_BINARY_DIR}/README.txt)
add_custom_target(pilot_readme ALL
  COMMAND ${CMAKE_COMMAND} -DGAUGEBENCH=$<TARGET_FILE:gaugebench> -DDIST_DIR=${GAUGE_DIST_DIR}
          -DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/README.txt.in -DVERSION=${PROJECT_VERSION} -DOUTPUT=${GAUGE_PILOT_README}
          -P ${CMAKE_CURRENT_LIST_DIR}/pilot_readme.cmake
  DEPENDS modules gaugebench
  VERBATIM)

# The pilot's package, the Debian package and their checksums.
find_program(GAUGE_ZIP zip REQUIRED)
add_custom_target(release
  COMMAND ${CMAKE_COMMAND}
    -DGAUGEBENCH=$<TARGET_FILE:gaugebench>
    -DDIST_DIR=${GAUGE_DIST_DIR}
    -DRELEASE_DIR=${GAUGE_RELEASE_DIR}
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/release-work
    -DVERSION=${PROJECT_VERSION}
    -DEPOCH=${GAUGE_RELEASE_EPOCH}
    -DREADME=${GAUGE_PILOT_README}
    -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
    -DZIP=${GAUGE_ZIP}
    -DCPACK=${CMAKE_CPACK_COMMAND}
    -DCPACK_CONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake
    -P ${CMAKE_CURRENT_LIST_DIR}/make_release.cmake
  DEPENDS gaugebench gaugebench_manual gaugebench_changelog modules pilot_readme
  COMMENT "Writing the release into ${GAUGE_RELEASE_DIR}"
  VERBATIM)
