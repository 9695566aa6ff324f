# The panel driver, display library and demo are compiled once per build.
# A build differs from the others in two small places only:
#   - its console profile, one of MCU, BCM2835, WIRINGPI or QUIET (Src/EPD_profile.h);
#   - its pin bindings, the EPD_pins.h found in PINS_DIR.
#
# inkpanel_add_driver(<name> PROFILE <MCU|BCM2835|WIRINGPI|QUIET> (PINS_DIR <dir> | BOARD <source>)
#                     [DEMO] [CLOCK] [CANVAS] [TYPE OBJECT|STATIC] [LINK <libs...>])
#   PINS_DIR  a seed target's board, bound at compile time: the folder of its
#             EPD_pins.h; the driver is compiled for this target alone
#   BOARD     a board chosen at run time: the source defining EPD_DefaultBoard()
#             (Inc/EPD_board.h), compiled with the target; the driver is the
#             build's one inkpanel_epd_default
#   DEMO   adds the demo stages and pictures
#   CLOCK  adds the demo's clock stage (needs a wall clock: the Linux builds)
#   CANVAS adds the panel session (canvas/src/session.cpp; over the run-time
#          driver, the build's one inkpanel_epd_session), which calls the
#          driver's command layer, and the library's two fonts for the canvas
#          (canvas/src/builtin_fonts.cpp, font_names.cpp: they read the
#          library's glyph tables through Dis_Glyph), and links the canvas
#          target (inkpanel_canvas, canvas/CMakeLists.txt: canvas, text, fonts)
# PROFILE QUIET adds the quiet console's line sink (Src/EPD_quiet.cpp, or the
# run-time driver's own): the driver's lines go where EPD_SetLineSink says (the
# session's log callback).
set(INKPANEL_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." CACHE INTERNAL "")

# The driver for boards chosen at run time, compiled once a build (made by the
# first caller, so the build's compile options apply):
#   inkpanel_epd_panel    epd::RuntimePanel (Inc/EPD_panel.h) over an EPD_Board:
#                         any number of panels in one process (Src/EPD_panel.cpp)
#   inkpanel_epd_default  the seed's C API (Src/EPD_drive.cpp) over the board the
#                         program's EPD_DefaultBoard() returns (Inc/EPD_board.h)
#   inkpanel_epd_session  the panel session over epd::RuntimePanel
#                         (canvas/src/session.cpp), for every CANVAS driver
# None reads a pins header.
function(inkpanel_runtime_driver)
  if(TARGET inkpanel_epd_panel)
    return()
  endif()
  add_library(inkpanel_epd_panel STATIC "${INKPANEL_ROOT}/Src/EPD_panel.cpp")
  add_library(inkpanel_epd_default STATIC "${INKPANEL_ROOT}/Src/EPD_drive.cpp")
  target_compile_definitions(inkpanel_epd_default PRIVATE EPD_BOARD_RUNTIME=1)
  add_library(inkpanel_epd_session STATIC "${INKPANEL_ROOT}/canvas/src/session.cpp")
  target_compile_definitions(inkpanel_epd_session PRIVATE EPD_BOARD_RUNTIME=1 EPD_PROFILE_QUIET=1)
  target_link_libraries(inkpanel_epd_session PUBLIC inkpanel_canvas inkpanel_epd_panel inkpanel_epd_default)
  foreach(lib inkpanel_epd_panel inkpanel_epd_default inkpanel_epd_session)
    target_include_directories(${lib} PUBLIC "${INKPANEL_ROOT}/Inc")
    if(NOT INKPANEL_TARGET STREQUAL "stm32")
      set_target_properties(${lib} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
    inkpanel_warnings(${lib})
  endforeach()
endfunction()

function(inkpanel_add_driver name)
  cmake_parse_arguments(ARG "DEMO;CLOCK;CANVAS" "PROFILE;PINS_DIR;BOARD;TYPE" "LINK;DEFINES" ${ARGN})
  if(NOT ARG_PROFILE MATCHES "^(MCU|BCM2835|WIRINGPI|QUIET)$")
    message(FATAL_ERROR "inkpanel_add_driver(${name}): PROFILE must be MCU, BCM2835, WIRINGPI or QUIET")
  endif()
  if(NOT ARG_TYPE)
    set(ARG_TYPE STATIC)
  endif()
  if(ARG_PINS_DIR AND NOT ARG_BOARD)
    set(sources "${INKPANEL_ROOT}/Src/EPD_drive.cpp")
    if(ARG_PROFILE STREQUAL "QUIET")
      list(APPEND sources "${INKPANEL_ROOT}/Src/EPD_quiet.cpp")
    endif()
  elseif(ARG_BOARD AND NOT ARG_PINS_DIR)
    inkpanel_runtime_driver()
    set(sources "${ARG_BOARD}")
  else()
    message(FATAL_ERROR "inkpanel_add_driver(${name}): one of PINS_DIR or BOARD")
  endif()
  if(ARG_DEMO)
    list(APPEND sources "${INKPANEL_ROOT}/Src/demo.cpp" "${INKPANEL_ROOT}/Src/vorlane.cpp")
  endif()
  if(ARG_CLOCK)
    list(APPEND sources "${INKPANEL_ROOT}/Src/demo_clock.cpp")
  endif()
  if(ARG_CANVAS)
    # A seed target's session is over its own C functions; the run-time
    # drivers share one (inkpanel_epd_session).
    if(ARG_PINS_DIR)
      list(APPEND sources "${INKPANEL_ROOT}/canvas/src/session.cpp")
    endif()
    list(APPEND sources "${INKPANEL_ROOT}/canvas/src/builtin_fonts.cpp" "${INKPANEL_ROOT}/canvas/src/font_names.cpp")
  endif()
  add_library(${name} ${ARG_TYPE} ${sources})
  target_include_directories(${name} PUBLIC "${INKPANEL_ROOT}/Inc")
  if(ARG_PINS_DIR)
    target_include_directories(${name} PUBLIC "${ARG_PINS_DIR}")
  else()
    target_link_libraries(${name} PUBLIC inkpanel_epd_default inkpanel_epd_panel)
    target_compile_definitions(${name} PUBLIC EPD_BOARD_RUNTIME=1)
    # The driver comes after this library on the link line: the program's
    # board is pulled from here before the driver asks for it.
    target_link_options(${name} INTERFACE "LINKER:--undefined=EPD_DefaultBoard")
  endif()
  if(ARG_CANVAS)
    # The canvas (and text) an image uses: sections nobody references are
    # dropped at link time. Its library fonts read the glyphs of this driver.
    target_link_libraries(${name} PUBLIC inkpanel_canvas)
    if(NOT ARG_PINS_DIR)
      target_link_libraries(${name} PUBLIC inkpanel_epd_session)
    endif()
  endif()
  target_compile_definitions(${name} PUBLIC EPD_PROFILE_${ARG_PROFILE}=1 ${ARG_DEFINES})
  if(ARG_LINK)
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  endif()
  inkpanel_warnings(${name})
endfunction()
