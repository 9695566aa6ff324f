cmake_minimum_required(VERSION 3.25)
# The steps of "Making a font of your own" in canvas/README.md, as a user
# takes them: the fontgen command of its sh block (with this build's fontgen),
# the declaration it gives, in a source file of the program's own, and the
# two linked against the canvas library; the program then draws with the
# font and checks that the clock's digits came out.
# -DREADME -DFONTGEN -DCANVAS_LIB -DCANVAS_INCLUDE -DWORK -DCXX -DFLAGS (extra compile and link flags)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(READ "${README}" text)
string(FIND "${text}" "\n### Making a font of your own\n" at)
if(at LESS 0)
  message(FATAL_ERROR "${README}: no section \"Making a font of your own\"")
endif()
string(SUBSTRING "${text}" ${at} -1 text)
string(FIND "${text}" "\n## " end)
string(SUBSTRING "${text}" 0 ${end} text)

# The sh block: its fontgen command, lines joined at their backslashes.
string(FIND "${text}" "\n```sh\n" begin)
if(begin LESS 0)
  message(FATAL_ERROR "${README}: no sh block in the section")
endif()
math(EXPR begin "${begin} + 7")
string(SUBSTRING "${text}" ${begin} -1 block)
string(FIND "${block}" "\n```\n" stop)
string(SUBSTRING "${block}" 0 ${stop} block)
string(REPLACE "\\\n" " " block "${block}")
string(REGEX MATCH "[^\n]*/fontgen/fontgen [^\n]*" command "${block}")
if(NOT command)
  message(FATAL_ERROR "${README}: the sh block runs no fontgen:\n${block}")
endif()
string(REGEX REPLACE "^[^ ]*/fontgen/fontgen " "" arguments "${command}")
separate_arguments(arguments UNIX_COMMAND "${arguments}")
execute_process(COMMAND "${FONTGEN}" ${arguments} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fontgen ${arguments}: status ${rc}\n${out}${err}")
endif()
string(REGEX MATCH "--name ([A-Za-z0-9_]+)" found "${command}")
set(name "${CMAKE_MATCH_1}")
string(REGEX MATCH "-o ([A-Za-z0-9_.]+)" found "${command}")
set(generated "${CMAKE_MATCH_1}")
if(NOT name OR NOT EXISTS "${WORK}/${generated}")
  message(FATAL_ERROR "fontgen ${arguments} wrote no ${generated} for the font '${name}'")
endif()

# The declaration the README gives, as it gives it.
string(REGEX MATCH "namespace inkpanel::fonts { extern const BitmapFont ${name}; }" declaration "${text}")
if(NOT declaration)
  message(FATAL_ERROR "${README}: the section does not declare ${name} as `namespace inkpanel::fonts { extern "
                      "const BitmapFont ${name}; }`")
endif()
file(WRITE "${WORK}/main.cpp"
"// A program of one's own that draws with the font fontgen made.
#include <cstdio>

#include \"inkpanel/canvas.h\"

${declaration}

int main() {
  inkpanel::Canvas canvas;
  canvas.text(0, 0, \"12:34\", inkpanel::fonts::${name});
  int ink = 0;
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x) ink += canvas.pixel(x, y) == inkpanel::Color::Black;
  const int advance = inkpanel::Canvas::measure(\"12:34\", inkpanel::fonts::${name}).advance;
  std::printf(\"%d black pixels, %d px wide, line %d px\\n\", ink, advance, inkpanel::fonts::${name}.line_height());
  return ink > 100 && advance > 60 ? 0 : 1;
}
")
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND "${CXX}" -std=c++17 -Wall -Wextra -Werror ${flags} -I "${CANVAS_INCLUDE}" main.cpp "${generated}"
                        "${CANVAS_LIB}" -o program
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the program with ${generated} does not build (status ${rc}):\n${out}")
endif()
execute_process(COMMAND "${WORK}/program" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the program drew too little with ${name}: status ${rc}, ${out}${err}")
endif()
message(STATUS "${name} from the README's steps: ${out}")
