// The bindings of the module _inkpanel, one file a subject: the exceptions
// (bind_errors.cpp), the canvas (bind_canvas.cpp), the panel
// (bind_panel.cpp), pictures without a panel (bind_pictures.cpp) and text
// (text.cpp); module.cpp puts them together. Below them, the readers of the
// arguments every subject shares (arguments.cpp): each refuses a value it
// cannot use with the ValueError (or SettingError) Python users see.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "python/src/core.h"
#include "inkpanel/backend_names.h"
#include "inkpanel/imaging_names.h"

namespace inkpanel::python {

// The exception classes, created once at import, and the translation of the
// C++ failures into them.
void bind_errors(pybind11::module_ &m);
// inkpanel.Canvas.
void bind_canvas(pybind11::module_ &m);
// _Panel: the open panel behind inkpanel.open().
void bind_panel(pybind11::module_ &m);
// Pictures converted without a panel: _Reducer, convert_reduced, convert,
// paste, and the module's memory bound and number reader.
void bind_pictures(pybind11::module_ &m);

// Text that carries a path (a message, the device, the close summary): a path
// is bytes to the OS, so it is decoded as Python decodes file names, and bytes
// that are no UTF-8 come back as the same bytes from os.fsencode().
pybind11::str fs_text(const std::string &s);

Color color_of(int c);
Font font_of(int size);
Rotation rotation_of(int degrees);
// show()'s modes by name.
std::vector<std::string> update_names();
Update update_of(const std::string &mode);
imaging::Fit fit_of(const std::string &name);
imaging::Dither dither_of(const std::string &name);
PictureSettings settings_of(const std::string &dither, int threshold, bool invert, const std::string &fit);
PixelLayout layout_of(const std::string &name);
// An empty name: the default choice (linux where the SPI node exists, else virtual).
std::optional<app::Backend> backend_of(const std::string &name);

// A contiguous byte view of any buffer (bytes, bytearray, memoryview, array).
struct Bytes {
  pybind11::buffer_info info;
  const std::uint8_t *data() const { return static_cast<const std::uint8_t *>(info.ptr); }
  std::size_t size() const { return static_cast<std::size_t>(info.size * info.itemsize); }
};
Bytes bytes_of(const pybind11::buffer &b);

}  // namespace inkpanel::python

namespace inkpanel::py_text {
void bind(pybind11::module_ &m);  // text.cpp: fonts, text with layout, text_box, measure
// The built-in fonts as font= messages name them: "12 (6 x 12 cells)", ... (text.cpp).
std::vector<std::string> builtin_font_words();
// Refuses a text with a NUL, where the canvas's text would end (text.cpp).
void check_no_nul(const std::string &text);
// Text in the library's font of `size` (12 or 16) with the canvas's cell
// layout; what no font has is drawn as a box and named in a warning (text.cpp).
int builtin_text(Canvas &c, int x, int y, const std::string &s, int size, int scale, inkpanel::Color color,
                 bool opaque);
}  // namespace inkpanel::py_text
