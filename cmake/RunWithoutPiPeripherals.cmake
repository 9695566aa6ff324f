# Runs a cross-built Pi program under the emulator on a machine without the
# Pi's peripherals, where its real library must fail cleanly, and checks how:
# standard output byte for byte, a non-zero exit status and, if asked, a
# report on standard error.
#   cmake -DPROGRAM=<program> -DEMULATOR=<qemu-arm;-L;sysroot>
#         -DEXPECTED_OUT_HEX=<standard output, hex; empty for none>
#         [-DREQUIRE_STDERR=ON] [-DEXPECTED_ERR=<text standard error starts with>]
#         [-DEXPECTED_STATUS=<n>] [-DSKIP_IF_EXISTS=<devices>]
#         -P RunWithoutPiPeripherals.cmake
# SKIP_IF_EXISTS names the device nodes whose presence would let the program
# reach real hardware (default: /dev/mem and /dev/gpiomem).
if(NOT DEFINED SKIP_IF_EXISTS)
  set(SKIP_IF_EXISTS /dev/mem /dev/gpiomem)
endif()
foreach(device ${SKIP_IF_EXISTS})
  if(EXISTS ${device})
    # The library would map real registers here: never run it.
    message("SKIPPED: ${device} exists on this machine")
    return()
  endif()
endforeach()

# Through a file: execute_process would turn a CR LF line end into LF.
get_filename_component(name "${PROGRAM}" NAME)
set(out_file "${CMAKE_CURRENT_BINARY_DIR}/${name}.without-pi.out")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} RESULT_VARIABLE status OUTPUT_FILE "${out_file}"
                ERROR_VARIABLE err TIMEOUT 60)
file(READ "${out_file}" out HEX)
if(NOT out STREQUAL "${EXPECTED_OUT_HEX}")
  message(FATAL_ERROR "standard output was (hex) '${out}', expected (hex) '${EXPECTED_OUT_HEX}'; stderr: ${err}")
endif()
if(status STREQUAL "0" OR NOT status MATCHES "^[0-9]+$")
  message(FATAL_ERROR "exit status was '${status}', expected a non-zero exit code; stderr: ${err}")
endif()
if(REQUIRE_STDERR AND err STREQUAL "")
  message(FATAL_ERROR "nothing on standard error: the failure was not reported")
endif()
if(DEFINED EXPECTED_STATUS AND NOT status STREQUAL "${EXPECTED_STATUS}")
  message(FATAL_ERROR "exit status was '${status}', expected ${EXPECTED_STATUS}; stderr: ${err}")
endif()
if(DEFINED EXPECTED_ERR)
  string(FIND "${err}" "${EXPECTED_ERR}" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "standard error was '${err}', expected it to start with '${EXPECTED_ERR}'")
  endif()
endif()
message(STATUS "${name} failed as expected with status ${status}; the library said: ${err}")
