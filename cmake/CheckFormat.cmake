# Fails when a source file of the project is not clang-format clean.
#   cmake -DROOT=<source dir> -P CheckFormat.cmake
find_program(CLANG_FORMAT NAMES clang-format clang-format-14 REQUIRED)
set(files)
foreach(dir Inc Src STM32 platform bcm2835 wiringpi linux sim tests tools canvas imaging apps python util)
  file(GLOB_RECURSE found "${ROOT}/${dir}/*.cpp" "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.c")
  list(APPEND files ${found})
endforeach()
# The Linux back end.
file(GLOB_RECURSE found "${ROOT}/linux/*.cpp" "${ROOT}/linux/*.h")
list(APPEND files ${found})
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files} RESULT_VARIABLE rc ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "clang-format: these files need formatting (clang-format -i):\n${out}")
endif()
list(LENGTH files n)
message(STATUS "clang-format: ${n} files clean")
