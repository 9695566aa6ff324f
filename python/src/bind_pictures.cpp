// Pictures converted without a panel: a picture handed over a strip of rows
// at a time (show() and convert()), pixels to the panel's RAM image, and a
// picture pasted onto a canvas.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "python/src/bindings.h"
#include "util/numbers.h"

namespace py = pybind11;

namespace inkpanel::python {

namespace {

// A picture onto a canvas at its own size: the part that lands on the
// canvas, dithered as it is, its top-left corner at (x, y).
void paste(Canvas &c, int x, int y, const py::buffer &b, int width, int height, const std::string &layout,
           const std::string &dither, int threshold, bool invert, bool opaque) {
  Bytes bytes = bytes_of(b);
  const inkpanel::imaging::GreyImage grey =
      to_grey(bytes.data(), bytes.size(), width, height, layout_of(layout));
  // Only what lands on the canvas is converted (a huge picture costs no more).
  const long long x0 = std::max<long long>(0, -static_cast<long long>(x));
  const long long y0 = std::max<long long>(0, -static_cast<long long>(y));
  const long long x1 = std::min<long long>(width, static_cast<long long>(c.width()) - x);
  const long long y1 = std::min<long long>(height, static_cast<long long>(c.height()) - y);
  if (x1 <= x0 || y1 <= y0) return;
  const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
  inkpanel::imaging::GreyImage part(w, h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) part.at(i, j) = grey.at(static_cast<int>(x0) + i, static_cast<int>(y0) + j);
  inkpanel::imaging::Conversion conv;
  conv.width = w;
  conv.height = h;
  conv.fit = inkpanel::imaging::Fit::none;
  conv.dither.method = dither_of(dither);
  conv.dither.threshold = threshold;
  conv.dither.invert = invert;
  const inkpanel::imaging::Bitmap bits = inkpanel::imaging::convert(part, conv);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const bool white = bits.white(i, j);
      if (!white || opaque)
        c.set_pixel(static_cast<int>(x + x0) + i, static_cast<int>(y + y0) + j,
                    white ? inkpanel::Color::White : inkpanel::Color::Black);
    }
}

// A picture handed over a strip of rows at a time (show() and convert()).
void bind_reducer(py::module_ &m) {
  py::class_<PixelReducer>(m, "_Reducer")
      .def(py::init([](int width, int height, const std::string &layout, int rotation, const std::string &fit,
                       std::uint64_t max_memory) {
             return new PixelReducer(width, height, layout_of(layout), rotation_of(rotation), fit_of(fit),
                                     max_memory);
           }),
           py::arg("width"), py::arg("height"), py::arg("layout"), py::arg("rotation"), py::arg("fit"),
           py::arg("max_memory"))
      .def_property_readonly("strip_rows", &PixelReducer::strip_rows)
      .def("add", [](PixelReducer &r, const py::buffer &b) {
        Bytes bytes = bytes_of(b);
        py::gil_scoped_release release;
        r.add(bytes.data(), bytes.size());
      });
  m.def(
      "convert_reduced",
      [](const PixelReducer &r, int rotation, const std::string &dither, int threshold, bool invert,
         const std::string &fit) {
        return reduced_canvas(r.reduced(), rotation_of(rotation),
                              settings_of(dither, threshold, invert, fit));
      },
      py::arg("pixels"), py::arg("rotation"), py::arg("dither"), py::arg("threshold"), py::arg("invert"),
      py::arg("fit"));
}

}  // namespace

void bind_pictures(py::module_ &m) {
  bind_reducer(m);
  m.attr("_DEFAULT_MAX_MEMORY_MIB") = kDefaultMaxMemory >> 20;
  // A whole number given as text, read as the command and the INKPANEL_*
  // variables read theirs (numbers.h); None when it is not one.
  m.def("_read_whole", [](const std::string &text) -> py::object {
    std::uint64_t n = 0;
    if (!inkpanel::numbers::read_whole(text, std::numeric_limits<std::uint64_t>::max(), n)) return py::none();
    return py::int_(n);
  });

  // Pixels to the panel's RAM image without a panel: what show() would send.
  m.def(
      "convert",
      [](const py::buffer &b, int width, int height, const std::string &layout, int rotation,
         const std::string &dither, int threshold, bool invert, const std::string &fit) {
        PictureSettings s;
        s.fit = fit_of(fit);
        s.dither.method = dither_of(dither);
        s.dither.threshold = threshold;
        s.dither.invert = invert;
        Bytes bytes = bytes_of(b);
        return picture_canvas(to_grey(bytes.data(), bytes.size(), width, height, layout_of(layout)),
                              rotation_of(rotation), s);
      },
      py::arg("pixels"), py::arg("width"), py::arg("height"), py::arg("layout"), py::arg("rotation") = 0,
      py::arg("dither") = "floyd-steinberg", py::arg("threshold") = 128, py::arg("invert") = false,
      py::arg("fit") = "contain");

  // A picture onto a canvas at its own size (paste() above).
  m.def("paste", &paste, py::arg("canvas"), py::arg("x"), py::arg("y"), py::arg("pixels"), py::arg("width"),
        py::arg("height"), py::arg("layout"), py::arg("dither") = "floyd-steinberg",
        py::arg("threshold") = 128, py::arg("invert") = false, py::arg("opaque") = true);
}

}  // namespace inkpanel::python
