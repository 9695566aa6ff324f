# Runs the cross-built program under the emulator on a machine without the
# Pi's peripherals and checks the failed-initialisation path of the real
# bcm2835 library: exactly the failure line on standard output, and a
# non-zero exit status.
#   cmake -DPROGRAM=<inkpanel_demo> -DEMULATOR=<qemu-arm;-L;sysroot> -P <this>
foreach(device /dev/mem /dev/gpiomem)
  if(EXISTS ${device})
    # The library would map real registers here: never run it.
    message("SKIPPED: ${device} exists on this machine")
    return()
  endif()
endforeach()

# Through a file: execute_process would turn the CR LF line end into LF.
set(out_file "${CMAKE_CURRENT_BINARY_DIR}/init_fails_without_peripherals.out")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} RESULT_VARIABLE status OUTPUT_FILE "${out_file}"
                ERROR_VARIABLE err TIMEOUT 60)
file(READ "${out_file}" out HEX)
string(HEX "bcm2835_init set failed  !!! \r\n" expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "standard output was (hex) ${out}, expected only the failure line (hex) ${expected}; "
                      "stderr: ${err}")
endif()
if(status STREQUAL "0" OR NOT status MATCHES "^[0-9]+$")
  message(FATAL_ERROR "exit status was '${status}', expected a non-zero exit code")
endif()
message(STATUS "failure line and exit status ${status} as expected; library said: ${err}")
