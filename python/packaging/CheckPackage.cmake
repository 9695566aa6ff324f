cmake_minimum_required(VERSION 3.25)
# Builds python3-inkpanel with CPack from a Pi build folder and compares its
# file list and control fields with python3-inkpanel.contents / .control
# beside this file. Run with -DCONFIG (the CPack configuration) -DOUT -DARCH
# -DMULTIARCH -DMQTT_DEPENDS (libmosquitto1, or empty where the build has no MQTT).
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND cpack --config "${CONFIG}" -B "${OUT}" RESULT_VARIABLE rc OUTPUT_VARIABLE log
                ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${log}")
endif()
file(GLOB deb "${OUT}/python3-inkpanel_*_${ARCH}.deb")
if(NOT deb)
  message(FATAL_ERROR "no python3-inkpanel package for ${ARCH} in ${OUT}")
endif()
execute_process(COMMAND dpkg-deb --contents "${deb}" OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "[^\n]* \\./([^\n]*)" "\\1" listing "${listing}")
file(READ "${CMAKE_CURRENT_LIST_DIR}/python3-inkpanel.contents" want)
string(REPLACE "@MULTIARCH@" "${MULTIARCH}" want "${want}")
if(NOT listing STREQUAL want)
  file(WRITE "${OUT}/python3-inkpanel.contents.actual" "${listing}")
  message(FATAL_ERROR "python3-inkpanel: the file list differs from python3-inkpanel.contents; actual list in "
                      "${OUT}/python3-inkpanel.contents.actual")
endif()
execute_process(COMMAND dpkg-deb --field "${deb}" Package Architecture Depends Recommends Section Description
                OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
file(READ "${CMAKE_CURRENT_LIST_DIR}/python3-inkpanel.control" want_fields)
string(REPLACE "@ARCH@" "${ARCH}" want_fields "${want_fields}")
string(REPLACE "@MQTT_DEPENDS@" "${MQTT_DEPENDS}" want_fields "${want_fields}")
if(NOT fields STREQUAL want_fields)
  message(FATAL_ERROR "python3-inkpanel: control fields\n${fields}differ from\n${want_fields}")
endif()
message(STATUS "python3-inkpanel for ${ARCH}: contents and dependencies as listed")
