# Checks an object module's symbol table with nm:
#   cmake -DNM=<nm> -DOBJECT=<file.o> -DDEFINES=<a,b,...> -DNEEDS=<a,b,...>
#         [-DHELPERS=<a,b,...>] [-DOBJDUMP=<objdump> -DFORMAT=<regex>] -P check_symbols.cmake
# Every name in DEFINES must be a global definition in the object; the
# object's undefined names must be exactly NEEDS, plus at most the compiler
# run-time helpers named one by one in HELPERS (such as __aeabi_uidiv, which
# may or may not be called depending on the compiler's choices). Any other
# name, a helper included, fails: each one is a library the user's program
# must link.
# With FORMAT, objdump -f must name a matching file format (elf32-littlearm).
cmake_minimum_required(VERSION 3.25)
foreach(var NM OBJECT DEFINES NEEDS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_symbols: ${var} not given")
  endif()
endforeach()
if(NOT EXISTS "${OBJECT}")
  message(FATAL_ERROR "check_symbols: ${OBJECT} does not exist")
endif()
string(REPLACE "," ";" DEFINES "${DEFINES}")
string(REPLACE "," ";" NEEDS "${NEEDS}")
string(REPLACE "," ";" HELPERS "${HELPERS}")

if(FORMAT)
  execute_process(COMMAND "${OBJDUMP}" -f "${OBJECT}" OUTPUT_VARIABLE header RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT header MATCHES "file format ${FORMAT}")
    message(FATAL_ERROR "${OBJECT}: not a ${FORMAT} object:\n${header}")
  endif()
endif()

execute_process(COMMAND "${NM}" -P "${OBJECT}" OUTPUT_VARIABLE table RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${OBJECT}: ${err}")
endif()

# nm -P: "<name> <type> [<value> <size>]", one symbol a line.
set(defined "")
set(undefined "")
string(REPLACE "\n" ";" lines "${table}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) ([A-Za-z]) ?")
    set(name "${CMAKE_MATCH_1}")
    set(type "${CMAKE_MATCH_2}")
    if(type STREQUAL "U")
      if(NOT name IN_LIST HELPERS)
        list(APPEND undefined "${name}")
      endif()
    elseif(type MATCHES "^[TDBRVWGS]$")
      list(APPEND defined "${name}")
    endif()
  endif()
endforeach()

set(problems "")
foreach(name IN LISTS DEFINES)
  if(NOT name IN_LIST defined)
    string(APPEND problems "  does not define ${name}\n")
  endif()
endforeach()
foreach(name IN LISTS undefined)
  if(NOT name IN_LIST NEEDS)
    string(APPEND problems "  needs ${name}, which it should not\n")
  endif()
endforeach()
foreach(name IN LISTS NEEDS)
  if(NOT name IN_LIST undefined)
    string(APPEND problems "  does not need ${name}\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${OBJECT}:\n${problems}symbols:\n${table}")
endif()
list(LENGTH defined nd)
message(STATUS "${OBJECT}: ${nd} global definitions, needs ${undefined}")
