# Turns the report page into a C++ source at build time:
#   cmake -DIN=report_page.html -DOUT=report_page.cpp -P embed_page.cmake
# The bytes go in as a hex array, so nothing in the page needs quoting.
file(READ "${IN}" hex HEX)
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
