cmake_minimum_required(VERSION 3.25)
# Installs the build into a temporary prefix and builds programs of one's own
# against it, as a user would:
#   - the installed headers: all in include/inkpanel/, each one compiling on
#     its own with -I include alone, none of the library's insides among them;
#   - the program of canvas/README.md, its CMakeLists and source taken from
#     the README, run on the virtual panel; then the same without
#     COMPONENTS virtual, which carries no virtual panel: the kernel back end
#     says what to do where no panel is wired, and a virtual panel asked for
#     by name says it is not there;
#   - consumer.cpp (FreeTypeFont and the picture read back) with find_package
#     and with pkg-config inkpanel-virtual.
# -DBUILD_DIR -DSOURCE -DWORK -DCXX -DFLAGS (extra compile and link flags)
# -DFREETYPE (ON: the build has FreeTypeFont, so the installed library must too)
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
get_filename_component(root "${SOURCE}/../../../.." ABSOLUTE)
set(readme "${root}/canvas/README.md")
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "${cmd}\nfailed (${rc}):\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()
# A program's CMake build against the prefix, with the sanitizer flags of
# the library it links.
function(build_against_prefix src bin)
  if(FREETYPE)
    set(defines "")
  else()
    set(defines -DINKPANEL_CONSUMER_NO_FREETYPE)
  endif()
  run(${CMAKE_COMMAND} -S "${src}" -B "${bin}" -G Ninja "-DCMAKE_PREFIX_PATH=${prefix}"
      "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_CXX_FLAGS=${FLAGS} ${defines}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
  run(${CMAKE_COMMAND} --build "${bin}")
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
if(NOT EXISTS "${prefix}/bin/inkpanel")
  message(FATAL_ERROR "not installed: bin/inkpanel")
endif()

# ---- The headers ------------------------------------------------------------
# What a program includes (and what those include), and what stays inside.
set(public canvas.h session.h font.h fonts.h imaging.h panel_access.h status.h board.h cache.h draw_target.h failure.h panel_facts.h
           lock.h kernel_io.h kio_config.h kio_error.h kio_signals.h kio_survey.h signals.h version.h)
if(FREETYPE)
  list(APPEND public freetype_font.h)
endif()
set(internal EPD_pins.h EPD_drive_gpio.h EPD_drive.h EPD_panel.h EPD_board.h Display_Lib.h Display_Lib_fonts.h demo.h backends.h
             text_options.h limit_options.h)
file(GLOB top RELATIVE "${prefix}/include" "${prefix}/include/*")
if(NOT top STREQUAL "inkpanel")
  message(FATAL_ERROR "include/ holds ${top}: only the folder inkpanel/ belongs there")
endif()
file(GLOB_RECURSE headers RELATIVE "${prefix}/include/inkpanel" "${prefix}/include/inkpanel/*")
foreach(h ${public})
  if(NOT h IN_LIST headers)
    message(FATAL_ERROR "not installed: include/inkpanel/${h}")
  endif()
endforeach()
foreach(h ${internal})
  if(h IN_LIST headers)
    message(FATAL_ERROR "installed, but no program of one's own includes it: include/inkpanel/${h}")
  endif()
endforeach()
separate_arguments(extra UNIX_COMMAND "${FLAGS}")
foreach(h ${headers})
  # Every quoted include is "inkpanel/x.h", the one form a program uses too,
  # and names an installed header.
  file(STRINGS "${prefix}/include/inkpanel/${h}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" name "${line}")
    if(NOT name MATCHES "^inkpanel/[^/]+$")
      message(FATAL_ERROR "include/inkpanel/${h} includes \"${name}\", not as \"inkpanel/NAME.h\"")
    endif()
    if(NOT EXISTS "${prefix}/include/${name}")
      message(FATAL_ERROR "include/inkpanel/${h} includes \"${name}\", which is not installed")
    endif()
  endforeach()
  # And it compiles on its own, with nothing but include/ on the path.
  file(WRITE "${WORK}/headers/${h}.cpp" "#include \"inkpanel/${h}\"\n")
  run(${CXX} -std=c++17 -Wall -Wextra -Wpedantic -Wshadow -Werror -fsyntax-only -I "${prefix}/include" ${extra}
      "${WORK}/headers/${h}.cpp")
endforeach()
list(SORT headers)
string(REPLACE ";" " " shown "${headers}")
message(STATUS "installed headers (include/inkpanel/): ${shown}")

# No generic name reaches a program through the target or pkg-config: the
# library's "status.h" is "inkpanel/status.h" and nothing else.
file(WRITE "${WORK}/generic/generic.cpp" "#include \"status.h\"\nint main() { return 0; }\n")
file(WRITE "${WORK}/generic/CMakeLists.txt"
     "cmake_minimum_required(VERSION 3.25)\nproject(generic LANGUAGES CXX)\nfind_package(inkpanel REQUIRED)\n"
     "add_executable(generic generic.cpp)\ntarget_link_libraries(generic PRIVATE inkpanel::inkpanel)\n")
run(${CMAKE_COMMAND} -S "${WORK}/generic" -B "${WORK}/generic-build" -G Ninja "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_CXX_COMPILER=${CXX}")
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}/generic-build" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(rc EQUAL 0 OR NOT out MATCHES "status\\.h: No such file")
  message(FATAL_ERROR "#include \"status.h\" through inkpanel::inkpanel: status ${rc}\n${out}")
endif()
file(GLOB_RECURSE pc "${prefix}/*/inkpanel.pc")
get_filename_component(pc_dir "${pc}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
run(pkg-config --cflags inkpanel-virtual)
string(STRIP "${last_output}" pc_cflags)
separate_arguments(pc_cflags UNIX_COMMAND "${pc_cflags}")
execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only ${pc_cflags} "${WORK}/generic/generic.cpp"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "#include \"status.h\" compiles with pkg-config --cflags inkpanel-virtual")
endif()

# ---- The program of canvas/README.md ----------------------------------------
# It draws a line with FreeTypeFont: a build without FreeType has no program
# of the README to build.
if(NOT FREETYPE)
  message(STATUS "canvas/README.md's program draws with FreeTypeFont, which this build has not: not built")
else()
# Its section's first cmake block is the CMakeLists, the first cpp block the
# source file the CMakeLists names.
file(READ "${readme}" text)
string(FIND "${text}" "\n## A program of your own on Linux\n" at)
if(at LESS 0)
  message(FATAL_ERROR "${readme}: no section \"A program of your own on Linux\"")
endif()
string(SUBSTRING "${text}" ${at} -1 text)
function(readme_block language out)
  string(FIND "${text}" "\n```${language}\n" begin)
  if(begin LESS 0)
    message(FATAL_ERROR "${readme}: no ${language} block in the section")
  endif()
  string(LENGTH "\n```${language}\n" skip)
  math(EXPR begin "${begin} + ${skip}")
  string(SUBSTRING "${text}" ${begin} -1 rest)
  string(FIND "${rest}" "\n```\n" end)
  string(SUBSTRING "${rest}" 0 ${end} body)
  set(${out} "${body}\n" PARENT_SCOPE)
endfunction()
readme_block(cmake readme_cmake)
readme_block(cpp readme_cpp)
string(REGEX MATCH "add_executable\\(([A-Za-z0-9_]+) ([A-Za-z0-9_.]+)\\)" found "${readme_cmake}")
if(NOT found)
  message(FATAL_ERROR "${readme}: the cmake block has no add_executable(NAME FILE)")
endif()
set(readme_program "${CMAKE_MATCH_1}")
set(readme_source "${CMAKE_MATCH_2}")
# One imported target and nothing else.
string(REGEX MATCHALL "target_link_libraries\\([^)]*\\)" links "${readme_cmake}")
if(NOT links STREQUAL "target_link_libraries(${readme_program} PRIVATE inkpanel::inkpanel)")
  message(FATAL_ERROR "${readme}: the program links ${links}, not inkpanel::inkpanel alone")
endif()
file(WRITE "${WORK}/readme/CMakeLists.txt" "${readme_cmake}")
file(WRITE "${WORK}/readme/${readme_source}" "${readme_cpp}")
build_against_prefix("${WORK}/readme" "${WORK}/readme-build")
set(readme_exe "${WORK}/readme-build/${readme_program}")

# Run where no panel is wired: the opener picks the virtual panel in
# ./inkpanel-virtual of the working folder.
set(no_panel INKPANEL_SPIDEV=${WORK}/no-spidev INKPANEL_GPIOCHIP=${WORK}/no-gpiochip)
file(MAKE_DIRECTORY "${WORK}/readme-run")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${no_panel} "${readme_exe}" WORKING_DIRECTORY "${WORK}/readme-run"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "${readme_program} on the virtual panel: status ${rc}, output '${out}', errors '${err}'")
endif()
# A misspelt family: the program's own message and the command's status for
# a font that cannot be had (3), before the panel is touched; not an abort.
file(MAKE_DIRECTORY "${WORK}/readme-misspelt")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${no_panel} "${readme_exe}" "DejaVu Sanz"
                WORKING_DIRECTORY "${WORK}/readme-misspelt" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 3 OR NOT err STREQUAL
   "${readme_program}: no font of the family 'DejaVu Sanz' is installed (fc-list lists those that are)\n")
  message(FATAL_ERROR "${readme_program} \"DejaVu Sanz\": status ${rc}, errors '${err}' (expected 3 and: no font "
                      "of the family 'DejaVu Sanz' is installed)")
endif()
if(EXISTS "${WORK}/readme-misspelt/inkpanel-virtual")
  message(FATAL_ERROR "${readme_program} \"DejaVu Sanz\" touched the panel before finding its font")
endif()
# The panel's picture: a PNG of 250 x 122 (the IHDR's width and height).
set(png "${WORK}/readme-run/inkpanel-virtual/last.png")
if(NOT EXISTS "${png}")
  message(FATAL_ERROR "${readme_program} left no ${png}")
endif()
file(READ "${png}" ihdr OFFSET 12 LIMIT 12 HEX)
if(NOT ihdr STREQUAL "49484452000000fa0000007a")
  message(FATAL_ERROR "${png} is not a 250 x 122 PNG (IHDR ${ihdr})")
endif()
file(SIZE "${readme_exe}" with_virtual)

# Without COMPONENTS virtual: none of the virtual panel is linked. Where no
# panel is wired the choice falls to the kernel back end, whose failure says
# what to do (status 4: no SPI node, enable SPI); asked for by name, the
# virtual panel is a missing device (status 4) that says why.
string(REPLACE " COMPONENTS virtual" "" plain_cmake "${readme_cmake}")
if(plain_cmake STREQUAL readme_cmake)
  message(FATAL_ERROR "${readme}: the program does not ask for COMPONENTS virtual")
endif()
file(WRITE "${WORK}/plain/CMakeLists.txt" "${plain_cmake}")
file(WRITE "${WORK}/plain/${readme_source}" "${readme_cpp}")
build_against_prefix("${WORK}/plain" "${WORK}/plain-build")
set(plain_exe "${WORK}/plain-build/${readme_program}")
run(nm -C "${plain_exe}")
foreach(symbol inkpanel_virtual_panel "inkpanel::panel::" "inkpanel::sim::")
  string(FIND "${last_output}" "${symbol}" found)
  if(NOT found LESS 0)
    message(FATAL_ERROR "${plain_exe}, linked without the virtual panel, has ${symbol}")
  endif()
endforeach()
file(MAKE_DIRECTORY "${WORK}/plain-run")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${no_panel} "${plain_exe}" WORKING_DIRECTORY "${WORK}/plain-run"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 4 OR NOT err MATCHES "^${readme_program}: no SPI node [^\n]*no-spidev [^\n]*: enable SPI .*, or give the node with INKPANEL_SPIDEV\n$")
  message(FATAL_ERROR "${readme_program} without the virtual panel, no panel wired: status ${rc}, errors '${err}' "
                      "(expected 4 and: no SPI node ...: enable SPI ...)")
endif()
if(EXISTS "${WORK}/plain-run/inkpanel-virtual")
  message(FATAL_ERROR "${readme_program} without the virtual panel made ${WORK}/plain-run/inkpanel-virtual")
endif()
file(SIZE "${plain_exe}" without_virtual)
file(WRITE "${WORK}/named/CMakeLists.txt" "${plain_cmake}")
file(WRITE "${WORK}/named/${readme_source}"
     "#include <cstdio>\n#include \"inkpanel/panel_access.h\"\n#include \"inkpanel/status.h\"\n"
     "int main() {\n  inkpanel::app::OpenOptions o;\n  o.backend = inkpanel::app::Backend::Virtual;\n"
     "  try {\n    (void)inkpanel::app::PanelAccess::open(o);\n    return 0;\n"
     "  } catch (const inkpanel::app::Failure &f) {\n    std::fprintf(stderr, \"%s\\n\", f.what());\n"
     "    return f.status();\n  }\n}\n")
build_against_prefix("${WORK}/named" "${WORK}/named-build")
file(MAKE_DIRECTORY "${WORK}/named-run")
execute_process(COMMAND "${WORK}/named-build/${readme_program}" WORKING_DIRECTORY "${WORK}/named-run"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 4 OR NOT err MATCHES "^this program was built without the virtual panel \\(")
  message(FATAL_ERROR "the virtual panel asked for by name without it: status ${rc}, errors '${err}' "
                      "(expected 4 and: this program was built without the virtual panel)")
endif()
message(STATUS "${readme_program} of canvas/README.md: ${with_virtual} bytes with COMPONENTS virtual, "
               "${without_virtual} without")

# An unknown component fails find_package, naming it.
file(WRITE "${WORK}/unknown/CMakeLists.txt"
     "cmake_minimum_required(VERSION 3.25)\nproject(unknown LANGUAGES CXX)\n"
     "find_package(inkpanel REQUIRED COMPONENTS virtual sparkles)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${WORK}/unknown" -B "${WORK}/unknown-build" -G Ninja
                        "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0 OR NOT out MATCHES "sparkles")
  message(FATAL_ERROR "find_package(inkpanel COMPONENTS virtual sparkles) did not fail naming it:\n${out}")
endif()

endif()

# ---- consumer.cpp -----------------------------------------------------------
# find_package(inkpanel COMPONENTS virtual)
build_against_prefix("${SOURCE}" "${WORK}/build")
run("${WORK}/build/consumer" "${WORK}/panel-cmake")
message(STATUS "find_package consumer: ${last_output}")
if(NOT EXISTS "${WORK}/panel-cmake/events.txt")
  message(FATAL_ERROR "the consumer left no events.txt")
endif()

# pkg-config --cflags --libs inkpanel-virtual, from the same prefix
run(pkg-config --cflags --libs inkpanel-virtual)
string(STRIP "${last_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
if(FREETYPE)
  set(defines "")
else()
  set(defines -DINKPANEL_CONSUMER_NO_FREETYPE)
endif()
run(${CXX} -std=c++17 ${extra} ${defines} "${SOURCE}/consumer.cpp" -o "${WORK}/consumer-pc" ${pc_flags})
run("${WORK}/consumer-pc" "${WORK}/panel-pc")
message(STATUS "pkg-config consumer: ${last_output}")
