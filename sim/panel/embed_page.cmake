# Turns the report page into a C++ source at build time:
#   cmake -DIN=report_page.html -DOUT=report_page.cpp -P embed_page.cmake
# The page's one inline script is allowed by its SHA-256 in the page's
# Content-Security-Policy (@SCRIPT_SHA256@ in the page), computed here from
# the script as it is embedded: any other script that found its way into a
# written page (an escaping fault in the run's data) does not run.
# The bytes go in as a hex array, so nothing in the page needs quoting.

# base64 of the bytes a hex string spells (RFC 4648, with padding).
function(hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" n)
  set(result "")
  set(at 0)
  while(at LESS n)
    math(EXPR left "${n} - ${at}")
    if(left GREATER_EQUAL 6)
      set(bytes 3)
    else()
      math(EXPR bytes "${left} / 2")
    endif()
    math(EXPR digits "${bytes} * 2")
    string(SUBSTRING "${hex}" ${at} ${digits} group)
    # Zero bytes after a short last group; padded with '=' below.
    if(bytes EQUAL 1)
      set(group "${group}0000")
    elseif(bytes EQUAL 2)
      set(group "${group}00")
    endif()
    math(EXPR value "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 c)
      string(APPEND result "${c}")
    endforeach()
    if(bytes EQUAL 1)
      string(REGEX REPLACE "..$" "==" result "${result}")
    elseif(bytes EQUAL 2)
      string(REGEX REPLACE ".$" "=" result "${result}")
    endif()
    math(EXPR at "${at} + ${digits}")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

file(READ "${IN}" page)
string(FIND "${page}" "<script>" open)
string(FIND "${page}" "</script>" close REVERSE)
if(open EQUAL -1 OR close LESS open)
  message(FATAL_ERROR "${IN}: no inline <script> ... </script> to allow by its hash")
endif()
math(EXPR start "${open} + 8")
math(EXPR length "${close} - ${start}")
string(SUBSTRING "${page}" ${start} ${length} script)
string(SHA256 digest "${script}")
hex_to_base64("${digest}" script_hash)

file(READ "${IN}" hex HEX)
string(HEX "@SCRIPT_SHA256@" mark)
string(HEX "${script_hash}" value)
string(FIND "${hex}" "${mark}" mark_at)
if(mark_at EQUAL -1)
  message(FATAL_ERROR "${IN}: no @SCRIPT_SHA256@ in its Content-Security-Policy")
endif()
string(REPLACE "${mark}" "${value}" hex "${hex}")
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Line breaks every 32 bytes keep the source readable for a compiler's messages.
string(REGEX REPLACE "(('[^']*',){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
     "// Generated from ${IN} by embed_page.cmake: do not edit.\n"
     "#include <cstddef>\n"
     "extern const char kInkpanelReportPage[];\n"
     "extern const std::size_t kInkpanelReportPageSize;\n"
     "const char kInkpanelReportPage[] = {\n${bytes}'\\0'};\n"
     "const std::size_t kInkpanelReportPageSize = ${size};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
