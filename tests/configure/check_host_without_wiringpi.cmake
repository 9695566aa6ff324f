# Configures the host build with the npm wiringPi sources pointed at an empty
# folder: the configure succeeds, its summary names what it left out and why,
# and the tree has no wiringPi targets.
#   cmake -DROOT=<source> -DWORK=<folder> -DGENERATOR=<gen> -DCC=<cc> -DCXX=<c++> -P check_host_without_wiringpi.cmake
cmake_minimum_required(VERSION 3.25)
foreach(dir /usr/include /usr/local/include)
  if(EXISTS "${dir}/wiringPi.h")
    message("SKIPPED: wiringPi is installed on this machine (${dir}/wiringPi.h)")
    return()
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/empty")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${ROOT}" -B "${WORK}/build" -G "${GENERATOR}" -DINKPANEL_TARGET=host
                        "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_CXX_COMPILER=${CXX}"
                        "-DINKPANEL_WIRINGPI_SOURCE_DIR=${WORK}/empty"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the host configure without wiringPi failed (${rc}):\n${out}\n${err}")
endif()
string(REGEX MATCH "--   left out: the simulated wiringPi, the wiringPi modules and their tests: no wiringPi.h[^\n]*" line
             "${out}")
if(NOT line)
  message(FATAL_ERROR "the summary does not say the simulated wiringPi is left out:\n${out}")
endif()
# No target that needs the headers is in the tree.
file(READ "${WORK}/build/build.ninja" ninja)
foreach(target inkpanel_sim_wiringpi inkpanel_wpi_demo test_wpi_glue)
  string(FIND "${ninja}" "build ${target}:" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${target} is in the tree though wiringPi.h is missing")
  endif()
endforeach()
message(STATUS "configured without wiringPi: ${line}")
