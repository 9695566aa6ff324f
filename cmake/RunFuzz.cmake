# Builds a stand-alone libFuzzer project with clang and runs one of its
# targets for a bounded time; a crash, a sanitizer report or a leak fails.
#   cmake -DSRC=<project> -DBIN=<build folder> -DTARGET=<executable> -DSECONDS=20
#         [-DSEED=<file or folder copied into the corpus>] [-DDICT=<libFuzzer dictionary>]
#         [-DMAX_LEN=4096] -P RunFuzz.cmake
# Each target runs in a build folder of its own (two tests may run at once).
find_program(CLANGXX NAMES clang++ clang++-14 REQUIRED)
if(NOT MAX_LEN)
  set(MAX_LEN 4096)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${BIN} -G Ninja -DCMAKE_CXX_COMPILER=${CLANGXX}
                        -DCMAKE_BUILD_TYPE=RelWithDebInfo RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "fuzz: configure of ${SRC} failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BIN} --target ${TARGET} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "fuzz: build of ${TARGET} failed")
endif()
file(MAKE_DIRECTORY ${BIN}/corpus)
if(SEED)
  if(IS_DIRECTORY ${SEED})
    file(GLOB seeds ${SEED}/*)
    file(COPY ${seeds} DESTINATION ${BIN}/corpus)
  else()
    file(COPY ${SEED} DESTINATION ${BIN}/corpus)
  endif()
endif()
set(dict_option)
if(DICT)
  set(dict_option -dict=${DICT})
endif()
execute_process(COMMAND ${BIN}/${TARGET} -max_total_time=${SECONDS} -max_len=${MAX_LEN} -print_final_stats=1
                        ${dict_option} ${BIN}/corpus WORKING_DIRECTORY ${BIN} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "fuzz: ${TARGET} found a failure (see the crash- file in ${BIN})")
endif()
