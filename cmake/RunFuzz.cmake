# Builds a stand-alone libFuzzer project with clang and runs one of its
# targets for as long as it keeps finding something and the fuzz tests' one
# time budget lasts; a crash, a sanitizer report or a leak fails.
#   cmake -DSRC=<project> -DBIN=<build folder> -DTARGET=<executable>
#         -DSLICE=<seconds> -DMAX=<seconds> [-DGAIN=<per mille>]
#         [-DBUDGET=<seconds> -DLEDGER=<file>]
#         [-DSEED=<file or folder copied into the corpus>] [-DDICT=<libFuzzer dictionary>]
#         [-DMAX_LEN=4096] [-DBUILD=<shared build folder>] -P RunFuzz.cmake
#   cmake -DSRC=<project> -DBUILD=<shared build folder> -DBUILD_ONLY=ON -P RunFuzz.cmake
#   cmake -DLEDGER=<file> -DRESET=ON -P RunFuzz.cmake
# With BUILD, the targets come from a build folder several tests share, made
# once by the BUILD_ONLY run (a ctest fixture), and BIN holds only the
# target's corpus and crash files.
# The time budget: the target runs in slices of SLICE seconds on one corpus
# that grows from slice to slice. Its first slice it always has; it earns the
# next one when the last raised its count of coverage features ("ft:") by at
# least GAIN per mille (10 unless given; one feature at least), up to MAX
# seconds for the target. With LEDGER, every slice is also drawn from BUDGET
# seconds that all fuzz targets of a ctest run share (the file, under a lock,
# holds what they have drawn; the RESET run, a fixture, empties it): a target
# that still finds new paths runs longer while others have stopped, and the
# run as a whole stays within BUDGET plus one slice a target. The corpus stays
# in the build folder, so a later run starts from what this one found.
# Each target runs in a build folder of its own (two tests may run at once).
find_program(CLANGXX NAMES clang++ clang++-14 REQUIRED)
if(NOT MAX_LEN)
  set(MAX_LEN 4096)
endif()
if(RESET)
  file(WRITE ${LEDGER} "0\n")
  return()
endif()
# Draws SLICE seconds from the shared budget: ok is TRUE when granted (the
# first slice of a target always is).
function(draw_slice ok first)
  set(${ok} TRUE PARENT_SCOPE)
  if(NOT LEDGER)
    return()
  endif()
  file(LOCK ${LEDGER}.lock GUARD FUNCTION TIMEOUT 120)
  set(drawn 0)
  if(EXISTS ${LEDGER})
    file(STRINGS ${LEDGER} drawn LIMIT_COUNT 1)
  endif()
  if(NOT drawn MATCHES "^[0-9]+$")
    set(drawn 0)
  endif()
  math(EXPR after "${drawn} + ${SLICE}")
  if(NOT first AND after GREATER BUDGET)
    set(${ok} FALSE PARENT_SCOPE)
    message(STATUS "fuzz: ${TARGET}: the fuzz tests' budget of ${BUDGET} s is drawn (${drawn} s)")
    return()
  endif()
  file(WRITE ${LEDGER} "${after}\n")
endfunction()

# The fuzz targets' compiles go through ccache too, as the host build's do
# (InkpanelCcache.cmake).
get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
find_program(ccache ccache)
set(launch "")
if(ccache)
  set(launch "-DCMAKE_CXX_COMPILER_LAUNCHER=env\;CCACHE_BASEDIR=${root}\;CCACHE_DEPEND=true\;${ccache}"
             "-DCMAKE_CXX_FLAGS=-fdebug-prefix-map=${root}=.")
endif()
if(BUILD_ONLY)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${BUILD} -G Ninja -DCMAKE_CXX_COMPILER=${CLANGXX}
                          -DCMAKE_BUILD_TYPE=RelWithDebInfo ${launch} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "fuzz: configure of ${SRC} failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "fuzz: build of ${SRC} failed")
  endif()
  return()
endif()
if(NOT SLICE OR NOT MAX)
  message(FATAL_ERROR "fuzz: give -DSLICE=<seconds> and -DMAX=<seconds>")
endif()
if(NOT GAIN)
  set(GAIN 10)
endif()
if(BUILD)
  set(program ${BUILD}/${TARGET})
  if(NOT EXISTS ${program})
    message(FATAL_ERROR "fuzz: no ${program} (the build test of ${SRC} did not make it)")
  endif()
else()
  set(program ${BIN}/${TARGET})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${BIN} -G Ninja -DCMAKE_CXX_COMPILER=${CLANGXX}
                          -DCMAKE_BUILD_TYPE=RelWithDebInfo ${launch} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "fuzz: configure of ${SRC} failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BIN} --target ${TARGET} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "fuzz: build of ${TARGET} failed")
  endif()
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

# The "ft:" count of the last libFuzzer status line of the given kind.
function(features_of out kind text)
  string(REGEX MATCHALL "${kind}[ ]+cov: [0-9]+ ft: [0-9]+" lines "${text}")
  set(n -1)
  if(lines)
    list(GET lines -1 line)
    string(REGEX REPLACE ".* ft: ([0-9]+)$" "\\1" n "${line}")
  endif()
  set(${out} ${n} PARENT_SCOPE)
endfunction()

set(spent 0)
set(slices 0)
set(first -1)
while(spent LESS MAX)
  set(first_slice FALSE)
  if(slices EQUAL 0)
    set(first_slice TRUE)
  endif()
  draw_slice(granted ${first_slice})
  if(NOT granted)
    break()
  endif()
  math(EXPR left "${MAX} - ${spent}")
  set(this ${SLICE})
  if(left LESS this)
    set(this ${left})
  endif()
  execute_process(COMMAND ${program} -max_total_time=${this} -max_len=${MAX_LEN} -print_final_stats=1
                          ${dict_option} ${BIN}/corpus WORKING_DIRECTORY ${BIN} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  math(EXPR spent "${spent} + ${this}")
  math(EXPR slices "${slices} + 1")
  if(rc)
    message("${out}")
    message(FATAL_ERROR "fuzz: ${TARGET} found a failure in its slice ${slices} (see the crash- file in ${BIN})")
  endif()
  features_of(before "INITED" "${out}")
  features_of(after "DONE" "${out}")
  if(before LESS 0 OR after LESS 0)
    message("${out}")
    message(FATAL_ERROR "fuzz: ${TARGET} printed no INITED or DONE line")
  endif()
  if(first LESS 0)
    set(first ${before})
  endif()
  string(REGEX MATCH "stat::number_of_executed_units: [0-9]+" runs "${out}")
  string(REGEX REPLACE ".*: " "" runs "${runs}")
  math(EXPR gained "${after} - ${before}")
  message(STATUS "fuzz: ${TARGET} slice ${slices} (${this} s): ${runs} runs, features ${before} -> ${after}")
  # Less than GAIN per mille new in a slice: it has stopped finding paths.
  math(EXPR wanted "(${before} * ${GAIN} + 999) / 1000")
  if(wanted LESS 1)
    set(wanted 1)
  endif()
  if(gained LESS wanted)
    break()
  endif()
endwhile()
file(GLOB corpus ${BIN}/corpus/*)
list(LENGTH corpus files)
message(STATUS "fuzz: ${TARGET} ran ${spent} s in ${slices} slice(s) of at most ${SLICE} s (${MAX} s at most): "
               "features ${first} -> ${after}, corpus ${files} file(s)")
