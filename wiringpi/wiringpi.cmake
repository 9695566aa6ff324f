# Where wiringPi comes from, the standard CMake way:
#   WIRINGPI_INCLUDE_DIR  folder with wiringPi.h and wiringPiSPI.h
#   WIRINGPI_LIBRARY      the wiringPi library to link (Pi builds only)
#
# A native build on a Pi takes the wiringPi installed there (the maintained
# 3.x line, which knows current boards and kernels), header and library from
# that one copy. A cross build, and a Pi without an installed wiringPi, take
# wiringPi 2.25 as the npm package wiring-pi carries it (fetched by
# scripts/setup.sh): the headers from its source folder, and a static library
# built here from its sources. 2.25 only knows boards whose /proc/cpuinfo says
# BCM2708 or BCM2709, which no kernel since 4.8 does: see wiringpi/README.md.
#
# The Pi build goes on without wiringPi: then there is no target
# inkpanel_wiringpi and the caller skips the modules. The host build uses the
# headers for the simulated wiringPi; without them it goes on without that,
# the modules and their tests (INKPANEL_WIRINGPI_MISSING says why).
include_guard(GLOBAL)

set(INKPANEL_WIRINGPI_SOURCE_DIR "${INKPANEL_ROOT}/third_party/wiring-pi/package/wiringpi/wiringPi"
    CACHE PATH "wiringPi 2.25 sources from the npm package wiring-pi")

if(INKPANEL_TARGET STREQUAL "rpi" AND NOT CMAKE_CROSSCOMPILING)
  # On the Pi itself: the installed copy first, then the npm sources.
  find_path(WIRINGPI_INCLUDE_DIR wiringPi.h DOC "Folder holding wiringPi.h")
  find_library(WIRINGPI_LIBRARY NAMES wiringPi DOC "wiringPi library for the Pi; empty builds it from the npm sources")
  find_path(WIRINGPI_INCLUDE_DIR wiringPi.h PATHS "${INKPANEL_WIRINGPI_SOURCE_DIR}" NO_DEFAULT_PATH)
else()
  # The npm copy first, searched as a plain host path even in a cross build.
  find_path(WIRINGPI_INCLUDE_DIR wiringPi.h PATHS "${INKPANEL_WIRINGPI_SOURCE_DIR}"
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH DOC "Folder holding wiringPi.h")
  find_path(WIRINGPI_INCLUDE_DIR wiringPi.h DOC "Folder holding wiringPi.h")
endif()
if(NOT WIRINGPI_INCLUDE_DIR OR NOT EXISTS "${WIRINGPI_INCLUDE_DIR}/wiringPi.h")
  if(INKPANEL_TARGET STREQUAL "host")
    set(INKPANEL_WIRINGPI_MISSING
        "no wiringPi.h (scripts/setup.sh fetches the npm package wiring-pi; or set WIRINGPI_INCLUDE_DIR)"
        CACHE INTERNAL "")
  endif()
  return()
endif()
unset(INKPANEL_WIRINGPI_MISSING CACHE)

# The library the Pi program links. Only for the Pi: on the host the
# simulated wiringPi (sim/wiringpi) stands in for it.
if(INKPANEL_TARGET STREQUAL "rpi" AND NOT TARGET inkpanel_wiringpi)
  find_library(WIRINGPI_LIBRARY NAMES wiringPi DOC "wiringPi library for the Pi; empty builds it from the npm sources")
  if(WIRINGPI_LIBRARY)
    add_library(inkpanel_wiringpi UNKNOWN IMPORTED GLOBAL)
    set_target_properties(inkpanel_wiringpi PROPERTIES IMPORTED_LOCATION "${WIRINGPI_LIBRARY}"
                                                       INTERFACE_INCLUDE_DIRECTORIES "${WIRINGPI_INCLUDE_DIR}")
    find_package(Threads REQUIRED)
    set_property(TARGET inkpanel_wiringpi APPEND PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads)
  else()
    if(NOT EXISTS "${INKPANEL_WIRINGPI_SOURCE_DIR}/wiringPi.c")
      return()
    endif()
    # What a Pi program with GPIO and SPI needs: the core (whose pinMode
    # reaches the soft PWM and tone generators), SPI, and the thread priority
    # helper the core calls.
    set(dir "${INKPANEL_WIRINGPI_SOURCE_DIR}")
    add_library(inkpanel_wiringpi STATIC "${dir}/wiringPi.c" "${dir}/wiringPiSPI.c" "${dir}/softPwm.c"
                                         "${dir}/softTone.c" "${dir}/piHiPri.c")
    target_include_directories(inkpanel_wiringpi PUBLIC "${dir}")
    target_compile_definitions(inkpanel_wiringpi PRIVATE _GNU_SOURCE)
    set_target_properties(inkpanel_wiringpi PROPERTIES C_STANDARD 11 C_EXTENSIONS ON OUTPUT_NAME wiringPi)
    inkpanel_warnings(inkpanel_wiringpi)
    # Upstream code, compiled as it is: unused callback parameters, 'static'
    # after the type and binary constants.
    target_compile_options(inkpanel_wiringpi PRIVATE -Wno-unused-parameter -Wno-old-style-declaration -Wno-pedantic)
    # softPwmCreate compares its range table itself with 0 (GCC has no
    # narrower switch for that one); the soft PWM is never used here.
    set_source_files_properties("${dir}/softPwm.c" TARGET_DIRECTORY inkpanel_wiringpi PROPERTIES COMPILE_OPTIONS
                                                                                          -Wno-extra)
    find_package(Threads REQUIRED)
    target_link_libraries(inkpanel_wiringpi PUBLIC Threads::Threads)
  endif()
endif()
