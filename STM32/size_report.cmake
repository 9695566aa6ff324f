# Flash and static RAM of the firmware image, from the section sizes of
# `arm-none-eabi-size -A`, against the image's goals:
#   flash  = everything loaded into flash (vector table, code, constants,
#            the load image of .data)            goal <= 12 KiB
#   RAM    = .data + .bss + the 1 KiB stack      goal <= 6.5 KiB
# Run: cmake -DSIZE_TOOL=arm-none-eabi-size -DELF=inkpanel_fw.elf [-DOUT=<file>] -P size_report.cmake
# With OUT the report is also written to that file (the build keeps it
# beside the image as inkpanel_fw.size.txt).
if(NOT SIZE_TOOL OR NOT ELF)
  message(FATAL_ERROR "size_report.cmake needs -DSIZE_TOOL=<arm-none-eabi-size> -DELF=<image>")
endif()
execute_process(COMMAND "${SIZE_TOOL}" -A "${ELF}" OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SIZE_TOOL} -A ${ELF} failed")
endif()

set(flash 0)
set(ram 0)
set(parts "")
string(REPLACE "\n" ";" lines "${table}")
foreach(line IN LISTS lines)
  if(line MATCHES "^(\\.[A-Za-z0-9_.]+)[ \t]+([0-9]+)[ \t]+([0-9]+)")
    set(name "${CMAKE_MATCH_1}")
    set(bytes "${CMAKE_MATCH_2}")
    set(addr "${CMAKE_MATCH_3}")
    if(bytes EQUAL 0)
      continue()
    endif()
    # Flash is 0x08000000 (134217728) up; RAM is 0x20000000 (536870912) up.
    if(addr GREATER_EQUAL 134217728 AND addr LESS 536870912)
      math(EXPR flash "${flash} + ${bytes}")
      string(APPEND parts "  ${name} ${bytes} (flash)\n")
    elseif(addr GREATER_EQUAL 536870912 AND addr LESS 805306368)
      math(EXPR ram "${ram} + ${bytes}")
      if(name STREQUAL ".data")
        math(EXPR flash "${flash} + ${bytes}") # its load image
        string(APPEND parts "  ${name} ${bytes} (RAM, and its image in flash)\n")
      else()
        string(APPEND parts "  ${name} ${bytes} (RAM)\n")
      endif()
    endif()
  endif()
endforeach()

set(flash_goal 12288)
set(ram_goal 6656)
set(flash_verdict "within goal")
set(ram_verdict "within goal")
if(flash GREATER flash_goal)
  set(flash_verdict "OVER GOAL")
endif()
if(ram GREATER ram_goal)
  set(ram_verdict "OVER GOAL")
endif()
math(EXPR flash_pct "${flash} * 1000 / ${flash_goal}")
math(EXPR ram_pct "${ram} * 1000 / ${ram_goal}")
string(REGEX REPLACE "([0-9])$" ".\\1" flash_pct "${flash_pct}")
string(REGEX REPLACE "([0-9])$" ".\\1" ram_pct "${ram_pct}")
set(report "inkpanel_fw size by section:\n${parts}"
           "inkpanel_fw flash (text + data): ${flash} bytes of ${flash_goal} goal (${flash_pct} %), ${flash_verdict}\n"
           "inkpanel_fw RAM (data + bss + stack): ${ram} bytes of ${ram_goal} goal (${ram_pct} %), ${ram_verdict}")
string(JOIN "" report ${report})
message("${report}")
if(OUT)
  file(WRITE "${OUT}" "${report}\n")
endif()
