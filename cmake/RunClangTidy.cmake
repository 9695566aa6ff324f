# Runs clang-tidy (the checks of .clang-tidy) over the host sources with the
# host build's compile commands, files in parallel; any finding fails.
#   cmake -DROOT=<source dir> -DBUILD=<host build dir> -P RunClangTidy.cmake
#
# The folders checked: the simulators, the tools, the host libraries, the
# command and the host test helpers. Unit tests themselves are left out
# (GoogleTest's macros are all noise to these checks). sim/user has no
# sources of its own (it repackages sim/bcm2835 and sim/wiringpi).
set(folders
    util sim/wire sim/panel sim/bcm2835 sim/wiringpi sim/vboard sim/linux
    tools/fontgen tools/vorlane_art tools/img2ram tools/benchutil
    imaging/src canvas/src apps/inkpanel apps/inkpanel/commands apps/inkpanel/lib linux
    tests/recboard)
set(extra tests/panel/recpanel.cpp)

find_program(RUN_CLANG_TIDY NAMES run-clang-tidy run-clang-tidy-14 REQUIRED)
find_program(CLANG_TIDY NAMES clang-tidy clang-tidy-14 REQUIRED)
if(NOT EXISTS ${BUILD}/compile_commands.json)
  message(FATAL_ERROR "clang-tidy: no ${BUILD}/compile_commands.json (configure the host preset first)")
endif()
get_filename_component(ROOT ${ROOT} REALPATH)
set(files)
foreach(folder ${folders})
  file(GLOB sources ${ROOT}/${folder}/*.cpp)
  foreach(f ${sources})
    get_filename_component(name ${f} NAME)
    if(NOT name MATCHES "^test_|_test\\.cpp$")
      list(APPEND files ${f})
    endif()
  endforeach()
endforeach()
foreach(f ${extra})
  list(APPEND files ${ROOT}/${f})
endforeach()
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
if(cores GREATER 8)
  set(cores 8)
endif()
# Every file must be in the build (run-clang-tidy quietly skips one that is not).
file(READ ${BUILD}/compile_commands.json commands)
foreach(f ${files})
  string(FIND "${commands}" "\"file\": \"${f}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "clang-tidy: ${f} is not in ${BUILD}/compile_commands.json")
  endif()
endforeach()
list(LENGTH files count)
message(STATUS "clang-tidy: ${count} files, ${cores} at a time")
execute_process(COMMAND ${RUN_CLANG_TIDY} -clang-tidy-binary ${CLANG_TIDY} -p ${BUILD} -j ${cores} -quiet
                        -extra-arg=-Wno-unknown-warning-option ${files}
                WORKING_DIRECTORY ${ROOT} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "clang-tidy: findings above (fix them, or suppress a false positive where it stands "
                      "with NOLINT(check) and the reason)")
endif()
