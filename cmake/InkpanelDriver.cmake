# The panel driver, display library and demo are compiled once per build.
# A build differs from the others in two small places only:
#   - its console profile, one of MCU, BCM2835, WIRINGPI or QUIET (Src/EPD_profile.h);
#   - its pin bindings, the EPD_pins.h found in PINS_DIR.
#
# inkpanel_add_driver(<name> PROFILE <MCU|BCM2835|WIRINGPI|QUIET> PINS_DIR <dir>
#                     [DEMO] [CLOCK] [CANVAS] [TYPE OBJECT|STATIC] [LINK <libs...>])
#   DEMO   adds the demo stages and pictures
#   CLOCK  adds the demo's clock stage (needs a wall clock: the Linux builds)
#   CANVAS adds the panel session (canvas/src/session.cpp), which calls the
#          driver's command layer, and the library's two fonts for the canvas
#          (canvas/src/builtin_fonts.cpp, font_names.cpp: they read the
#          library's glyph tables through Dis_Glyph), and links the canvas
#          target (inkpanel_canvas, canvas/CMakeLists.txt: canvas, text, fonts)
# PROFILE QUIET adds the quiet console's line sink (Src/EPD_quiet.cpp): the
# driver's lines go where EPD_SetLineSink says (the session's log callback).
set(INKPANEL_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." CACHE INTERNAL "")

# inkpanel_epd_panel: the driver over a board chosen at run time (epd::RuntimePanel,
# Inc/EPD_panel.h), compiled once a build for every program that picks its
# boards at run time and for a process with several panels. No pins header.
if(NOT TARGET inkpanel_epd_panel)
  add_library(inkpanel_epd_panel STATIC "${INKPANEL_ROOT}/Src/EPD_panel.cpp")
  target_include_directories(inkpanel_epd_panel PUBLIC "${INKPANEL_ROOT}/Inc")
  if(INKPANEL_TARGET STREQUAL "stm32")
    set_target_properties(inkpanel_epd_panel PROPERTIES EXCLUDE_FROM_ALL ON)
  else()
    set_target_properties(inkpanel_epd_panel PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  inkpanel_warnings(inkpanel_epd_panel)
endif()

function(inkpanel_add_driver name)
  cmake_parse_arguments(ARG "DEMO;CLOCK;CANVAS" "PROFILE;PINS_DIR;TYPE" "LINK;DEFINES" ${ARGN})
  if(NOT ARG_PROFILE MATCHES "^(MCU|BCM2835|WIRINGPI|QUIET)$")
    message(FATAL_ERROR "inkpanel_add_driver(${name}): PROFILE must be MCU, BCM2835, WIRINGPI or QUIET")
  endif()
  if(NOT ARG_TYPE)
    set(ARG_TYPE STATIC)
  endif()
  set(sources "${INKPANEL_ROOT}/Src/EPD_drive.cpp")
  if(ARG_DEMO)
    list(APPEND sources "${INKPANEL_ROOT}/Src/demo.cpp" "${INKPANEL_ROOT}/Src/vorlane.cpp")
  endif()
  if(ARG_CLOCK)
    list(APPEND sources "${INKPANEL_ROOT}/Src/demo_clock.cpp")
  endif()
  if(ARG_PROFILE STREQUAL "QUIET")
    list(APPEND sources "${INKPANEL_ROOT}/Src/EPD_quiet.cpp")
  endif()
  if(ARG_CANVAS)
    list(APPEND sources "${INKPANEL_ROOT}/canvas/src/session.cpp" "${INKPANEL_ROOT}/canvas/src/builtin_fonts.cpp"
         "${INKPANEL_ROOT}/canvas/src/font_names.cpp")
  endif()
  add_library(${name} ${ARG_TYPE} ${sources})
  target_include_directories(${name} PUBLIC "${INKPANEL_ROOT}/Inc" "${ARG_PINS_DIR}")
  if(ARG_CANVAS)
    # The canvas (and text) an image uses: sections nobody references are
    # dropped at link time. Its library fonts read the glyphs of this driver.
    target_link_libraries(${name} PUBLIC inkpanel_canvas)
  endif()
  target_compile_definitions(${name} PUBLIC EPD_PROFILE_${ARG_PROFILE}=1 ${ARG_DEFINES})
  if(ARG_LINK)
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  endif()
  inkpanel_warnings(${name})
endfunction()
