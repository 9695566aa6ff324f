# Runs the cross-built example under the emulator on a machine that is not a
# Pi and checks the failed set-up path with the real wiringPi 2.25: it finds
# no Pi board, says so on standard error and ends the process with a
# non-zero status before any console line or pin call.
#   cmake -DPROGRAM=<inkpanel_wpi_demo> -DEMULATOR=<qemu-arm;-L;sysroot> -P <this>
foreach(device /dev/mem /dev/gpiomem)
  if(EXISTS ${device})
    # wiringPi would map real GPIO registers here: never run it.
    message("SKIPPED: ${device} exists on this machine")
    return()
  endif()
endforeach()

execute_process(COMMAND ${EMULATOR} ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                TIMEOUT 60)
if(NOT out STREQUAL "")
  message(FATAL_ERROR "the program printed on its console:\n${out}\nstderr: ${err}")
endif()
if(status STREQUAL "0" OR NOT status MATCHES "^[0-9]+$")
  message(FATAL_ERROR "exit status was '${status}', expected a non-zero exit code; stderr: ${err}")
endif()
if(err STREQUAL "")
  message(FATAL_ERROR "nothing on standard error: the failure was not reported")
endif()
message(STATUS "set-up failed with status ${status}; wiringPi said: ${err}")
