# Flash and RAM the canvas layer adds to a firmware image, counted symbol by
# symbol from `arm-none-eabi-nm -S -C` (the example is linked without LTO so
# every function of the layer is a symbol of its own):
#   layer code   functions and constants of namespace inkpanel, and the
#                driver's calls only this layer uses (the quiet profile's line
#                sink EPD_QuietLine / EPD_SetLineSink, EPD_BusyLevel, EPD_DelayMs)
#   font tables  Font1206 and Font1608 and Dis_Glyph: the library's glyphs,
#                which the canvas reads through Dis_Glyph (one copy in an image
#                that also uses the library's text)
#   text path    UTF-8, the font lookup, the layout and the font objects of the
#                library's fonts (canvas/src/text.cpp, font.cpp, builtin_fonts.cpp)
#   fonts        each generated font the image uses (canvas/fonts/*.cpp: its
#                bitmaps, glyphs, ranges and font object), by name
#   layer RAM    objects of type Canvas / Session and the layer's statics
# Goals: layer code under 4 KiB; RAM = the canvas plus the shown copy (2 x 4000 bytes and a few).
# Run: cmake -DNM_TOOL=arm-none-eabi-nm -DSIZE_TOOL=arm-none-eabi-size -DELF=<image> -P size_report.cmake
# (-DFONTS_ONLY=1: only the fonts and the text path, as for the text benchmark image)
cmake_policy(SET CMP0057 NEW)
if(NOT NM_TOOL OR NOT ELF)
  message(FATAL_ERROR "size_report.cmake needs -DNM_TOOL=<arm-none-eabi-nm> -DELF=<image>")
endif()
execute_process(COMMAND "${NM_TOOL}" -S -C --size-sort "${ELF}" OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM_TOOL} -S -C ${ELF} failed")
endif()

set(code 0)
set(text 0)
set(fonts 0)
set(font_names "")
set(ram 0)
set(listing "")
set(seen "")
string(REPLACE "\n" ";" lines "${table}")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([0-9a-f]+) ([0-9a-f]+) ([A-Za-z]) (.*)$")
    continue()
  endif()
  # Constructors appear twice (complete and base object) at one address.
  set(addr "${CMAKE_MATCH_1}")
  if(addr IN_LIST seen)
    continue()
  endif()
  list(APPEND seen "${addr}")
  math(EXPR bytes "0x${CMAKE_MATCH_2}")
  set(type "${CMAKE_MATCH_3}")
  set(name "${CMAKE_MATCH_4}")
  string(TOLOWER "${type}" t)
  if(name MATCHES "^(Font1206|Font1608|Dis_Glyph)$")
    math(EXPR fonts "${fonts} + ${bytes}")
    string(APPEND listing "  font  ${bytes}\t${name}\n")
  elseif(name MATCHES "^inkpanel::fonts::(\\(anonymous namespace\\)::)?([a-z0-9_]+)$")
    # A generated font: NAME and its NAME_bitmaps, _glyphs, _ranges, _data.
    string(REGEX REPLACE "_(bitmaps|glyphs|ranges|data)$" "" font "${CMAKE_MATCH_2}")
    if(NOT font IN_LIST font_names)
      list(APPEND font_names "${font}")
      set(font_${font} 0)
    endif()
    math(EXPR font_${font} "${font_${font}} + ${bytes}")
    string(APPEND listing "  font  ${bytes}\t${name}\n")
  elseif(name MATCHES "^inkpanel::((Canvas|DrawTarget)::(text|text_box|measure|font_of|text_width|glyph_width|glyph_height)\\(|BitmapFont::|GlyphSource::|utf8_|font_1206$|font_1608$|\\(anonymous namespace\\)::(next_line|for_each_line|align_offset|layout_text|draw_glyph|kAscii|cell_1206|cell_1608|clamp_int))"
         OR name MATCHES "^vtable for inkpanel::(BitmapFont|GlyphSource)")
    math(EXPR text "${text} + ${bytes}")
    string(APPEND listing "  text  ${bytes}\t${name}\n")
  elseif(t STREQUAL "b" OR t STREQUAL "d")
    # The example's canvas and session, and the layer's own statics.
    if(name MATCHES "^inkpanel::" OR name MATCHES "(^|::)(canvas|session|g_sink|g_sink_context)$")
      math(EXPR ram "${ram} + ${bytes}")
      string(APPEND listing "  RAM   ${bytes}\t${name}\n")
    endif()
  elseif(name MATCHES "^inkpanel::" OR name MATCHES "^EPD_(QuietLine|SetLineSink|BusyLevel|DelayMs)$"
         OR name MATCHES "^vtable for inkpanel::(Canvas|View|DrawTarget)$")
    math(EXPR code "${code} + ${bytes}")
    string(APPEND listing "  code  ${bytes}\t${name}\n")
  endif()
endforeach()
math(EXPR flash "${code} + ${fonts}")
set(verdict "within")
if(code GREATER 4096)
  set(verdict "OVER")
endif()
set(total_verdict "within")
if(flash GREATER 4096)
  set(total_verdict "over")
endif()
get_filename_component(image "${ELF}" NAME)
set(font_lines "")
set(font_total 0)
foreach(font IN LISTS font_names)
  string(APPEND font_lines "${image}   font ${font}: ${font_${font}} bytes\n")
  math(EXPR font_total "${font_total} + ${font_${font}}")
endforeach()
if(FONTS_ONLY)
  message("${image}: flash of each font the image holds (bitmaps, glyphs, ranges, font object):\n${font_lines}"
          "${image}   all together: ${font_total} bytes; the library's Font1206 + Font1608: ${fonts} bytes\n"
          "${image}   text path: ${text} bytes")
  return()
endif()
message("${image}: what the canvas layer adds, symbol by symbol:\n${listing}"
        "${image} canvas layer flash: ${code} bytes code (${verdict} the 4096 goal)\n"
        "${image} text path flash: ${text} bytes (UTF-8, font lookup, layout, the library fonts' font objects)\n"
        "${image} generated fonts in the image: ${font_total} bytes\n${font_lines}"
        "${image}   + ${fonts} bytes font tables, shared with the library's text (Dis_Char, Dis_String):\n"
        "${image}   ${flash} bytes in an image that has no library text otherwise (${total_verdict} the 4096 goal)\n"
        "${image} canvas layer RAM: ${ram} bytes (the canvas and the session with its shown copy)")
if(SIZE_TOOL)
  execute_process(COMMAND "${SIZE_TOOL}" "${ELF}" OUTPUT_VARIABLE whole)
  message("${image} whole image:\n${whole}")
endif()
