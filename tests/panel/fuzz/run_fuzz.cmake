# Builds the fuzz target with clang and runs it for a bounded time.
#   cmake -DSRC=<this folder> -DBIN=<build folder> -DSECONDS=20 -P run_fuzz.cmake
find_program(CLANGXX NAMES clang++ clang++-14 REQUIRED)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${BIN} -G Ninja -DCMAKE_CXX_COMPILER=${CLANGXX}
                        -DCMAKE_BUILD_TYPE=RelWithDebInfo RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "fuzz: configure failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BIN} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "fuzz: build failed")
endif()
file(MAKE_DIRECTORY ${BIN}/corpus)
# A seed: the start of a real initialisation and one RAM write.
file(WRITE ${BIN}/corpus/seed-events "inkpanel-wire 1\nsource seed\n0 RST 0\n100000 RST 1\n100000 DC 0\n100000 SPI 0x11\n100000 DC 1\n100000 SPI 0x01\n100000 DC 0\n100000 SPI 0x24\n100000 DC 1\n100000 SPI 0xAA\n")
execute_process(COMMAND ${BIN}/panel_fuzz -max_total_time=${SECONDS} -max_len=4096 -print_final_stats=1
                        ${BIN}/corpus WORKING_DIRECTORY ${BIN} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "fuzz: the target found a failure (see the crash- file in ${BIN})")
endif()
