# Configures the rpi build natively (no toolchain file), as a Pi owner does:
#   cmake -DROOT=<source> -DWORK=<folder> -DCASE=<case> -DGENERATOR=<gen> -DCC=<cc> -DCXX=<c++>
#         -P check_native_rpi.cmake
# Cases:
#   without_wiringpi    no wiringPi anywhere (the npm sources pointed at an
#                       empty folder): the configure succeeds with one status
#                       line on how to add the wiringPi modules, and
#                       inkpanel_demo builds
#   installed_wiringpi  a wiringPi installed under a prefix beside the npm
#                       sources: header and library both come from the
#                       installed copy (configure only; the files are empty)
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/empty")

set(args "-DINKPANEL_TARGET=rpi" "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_CXX_COMPILER=${CXX}")
if(CASE STREQUAL "without_wiringpi")
  foreach(dir /usr/include /usr/local/include)
    if(EXISTS "${dir}/wiringPi.h")
      message("SKIPPED: wiringPi is installed on this machine (${dir}/wiringPi.h)")
      return()
    endif()
  endforeach()
  list(APPEND args "-DINKPANEL_WIRINGPI_SOURCE_DIR=${WORK}/empty")
elseif(CASE STREQUAL "installed_wiringpi")
  set(prefix "${WORK}/prefix")
  file(WRITE "${prefix}/include/wiringPi.h" "")
  file(WRITE "${prefix}/include/wiringPiSPI.h" "")
  file(WRITE "${prefix}/lib/libwiringPi.so" "")
  list(APPEND args "-DCMAKE_PREFIX_PATH=${prefix}")
else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -S "${ROOT}" -B "${WORK}/build" -G "${GENERATOR}" ${args}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the native rpi configure failed (${rc}):\n${out}\n${err}")
endif()
string(REPLACE ";" "," out_items "${out}")
string(REGEX MATCHALL "-- wiringPi not found[^\n]*" skip_lines "${out_items}")
list(LENGTH skip_lines skips)

if(CASE STREQUAL "without_wiringpi")
  if(NOT skips EQUAL 1 OR NOT skip_lines MATCHES "To add them, install wiringPi")
    message(FATAL_ERROR "expected one status line on how to add the wiringPi modules, got ${skips}:\n${out}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/build" --target inkpanel_demo -j 4
                  RESULT_VARIABLE rc OUTPUT_VARIABLE build_out ERROR_VARIABLE build_err)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${WORK}/build/bcm2835/inkpanel_demo")
    message(FATAL_ERROR "inkpanel_demo did not build:\n${build_out}\n${build_err}")
  endif()
  message(STATUS "configured without wiringPi: ${skip_lines}; inkpanel_demo built")
else()
  if(NOT skips EQUAL 0)
    message(FATAL_ERROR "wiringPi was skipped though it is installed:\n${out}")
  endif()
  file(STRINGS "${WORK}/build/CMakeCache.txt" header_dir REGEX "^WIRINGPI_INCLUDE_DIR:")
  file(STRINGS "${WORK}/build/CMakeCache.txt" library REGEX "^WIRINGPI_LIBRARY:")
  if(NOT header_dir STREQUAL "WIRINGPI_INCLUDE_DIR:PATH=${prefix}/include"
     OR NOT library STREQUAL "WIRINGPI_LIBRARY:FILEPATH=${prefix}/lib/libwiringPi.so")
    message(FATAL_ERROR "not the installed wiringPi: ${header_dir}, ${library}\n${out}")
  endif()
  message(STATUS "the installed wiringPi is used: ${header_dir}, ${library}")
endif()
