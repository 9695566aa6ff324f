# What a configure builds and what it leaves out, said in one block at its
# end, so a missing -dev package shows as a line of its own rather than a
# "Could NOT find" among the checks:
#   inkpanel_built("the Python module _inkpanel, for /usr/bin/python3 3.11")
#   inkpanel_left_out("TrueType fonts (--font)" "no FreeType: install libfreetype-dev")
#   inkpanel_print_summary()   (the top CMakeLists.txt, last)
include_guard(GLOBAL)

function(inkpanel_built what)
  set_property(GLOBAL APPEND PROPERTY INKPANEL_SUMMARY_BUILT "${what}")
endfunction()

function(inkpanel_left_out what why)
  set_property(GLOBAL APPEND PROPERTY INKPANEL_SUMMARY_LEFT_OUT "${what}: ${why}")
endfunction()

function(inkpanel_print_summary)
  get_property(built GLOBAL PROPERTY INKPANEL_SUMMARY_BUILT)
  get_property(left GLOBAL PROPERTY INKPANEL_SUMMARY_LEFT_OUT)
  message(STATUS "")
  message(STATUS "inkpanel ${PROJECT_VERSION}, ${INKPANEL_TARGET} build for ${CMAKE_SYSTEM_PROCESSOR}:")
  foreach(line ${built})
    message(STATUS "  built:    ${line}")
  endforeach()
  if(left)
    foreach(line ${left})
      message(STATUS "  left out: ${line}")
    endforeach()
  else()
    message(STATUS "  left out: nothing")
  endif()
  message(STATUS "")
endfunction()
