cmake_minimum_required(VERSION 3.25)
# Builds the Debian packages of a Pi build folder with CPack and compares each
# package's file list and control fields with packaging/<package>.contents
# and packaging/<package>.control (the description too: each package its own
# summary line, the long description indented by one space). Run with
# -DBUILD_DIR -DOUT -DEXPECTED -DARCH -DLIBDIR -DMQTT_DEPENDS (the command's
# libmosquitto1 dependency, or empty where the build has no MQTT).
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND cpack -G DEB -B "${OUT}" WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE rc
                OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${log}")
endif()

set(failed FALSE)
foreach(package inkpanel libinkpanel-dev)
  file(GLOB deb "${OUT}/${package}_*_${ARCH}.deb")
  if(NOT deb)
    message(SEND_ERROR "no ${package} package for ${ARCH} in ${OUT}")
    set(failed TRUE)
    continue()
  endif()
  # File list: the paths only, without the leading "./", folders with their "/".
  execute_process(COMMAND dpkg-deb --contents "${deb}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  string(REGEX REPLACE "[^\n]* \\./([^\n]*)" "\\1" listing "${listing}")
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  file(READ "${EXPECTED}/${package}.contents" want)
  string(REPLACE "@LIBDIR@" "${LIBDIR}" want "${want}")
  string(REGEX REPLACE "\n$" "" want "${want}")
  if(NOT listing STREQUAL want)
    file(WRITE "${OUT}/${package}.contents.actual" "${listing}\n")
    message(SEND_ERROR "${package}: the file list differs from ${EXPECTED}/${package}.contents; "
                       "actual list in ${OUT}/${package}.contents.actual")
    set(failed TRUE)
  endif()
  execute_process(COMMAND dpkg-deb --field "${deb}" Package Architecture Depends Recommends Section Description
                  OUTPUT_VARIABLE fields)
  file(READ "${EXPECTED}/${package}.control" want_fields)
  string(REPLACE "@ARCH@" "${ARCH}" want_fields "${want_fields}")
  string(REPLACE "@MQTT_DEPENDS@" "${MQTT_DEPENDS}" want_fields "${want_fields}")
  if(NOT fields STREQUAL want_fields)
    message(SEND_ERROR "${package}: control fields\n${fields}differ from\n${want_fields}")
    set(failed TRUE)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "package check failed")
endif()
message(STATUS "packages of ${ARCH}: contents and dependencies as listed")
