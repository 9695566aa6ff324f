// inkpanel.Canvas: a 1-bit picture of the whole panel, drawn on at any pixel,
// and its RAM image as the controller holds it.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "python/src/bindings.h"

namespace py = pybind11;

namespace inkpanel::python {

namespace {

// Rows of 1-bit pixels in the canvas's own coordinates (as Pillow's mode "1"
// lays them out: MSB first, rows of ceil(width / 8) bytes, 1 = white).
py::bytes canvas_rows(const Canvas &c) {
  // Rounds up to whole bytes: a 122-pixel row takes (122 + 7) / 8 = 16 bytes and a 250-pixel row
  // 32, so both leave 6 padding bits at the end of each row.
  const int w = c.width(), h = c.height(), stride = (w + 7) / 8;
  // Starts with every bit 0, which is black, so the loop only has to set the white pixels and the
  // padding bits stay 0.
  std::string out(static_cast<std::size_t>(stride) * h, '\0');
  // The leftmost pixel of a byte is its highest bit: x = 10 falls in byte 10 / 8 = 1 of its row,
  // under the mask 0x80 >> 2 = 0x20.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (c.pixel(x, y) == Color::White)
        out[static_cast<std::size_t>(y) * stride + x / 8] |= char(0x80 >> (x % 8));
  return py::bytes(out);
}

// Pixels, shapes and the built-in fonts' text.
void add_drawing(py::class_<Canvas> &cls) {
  cls.def(
         "pixel", [](const Canvas &c, int x, int y) { return c.pixel(x, y) == Color::White ? 1 : 0; },
         py::arg("x"), py::arg("y"), "The colour at (x, y); WHITE outside the canvas.")
      .def(
          "set_pixel", [](Canvas &c, int x, int y, int color) { c.set_pixel(x, y, color_of(color)); },
          py::arg("x"), py::arg("y"), py::arg("color") = 0)
      .def(
          "fill", [](Canvas &c, int color) { c.fill(color_of(color)); }, py::arg("color") = 1,
          "Every pixel to the colour.")
      .def("invert", &Canvas::invert, "Black to white and white to black.")
      .def(
          "line",
          [](Canvas &c, int x0, int y0, int x1, int y1, int color) {
            // color_of() runs while the arguments are evaluated, so a colour it refuses raises
            // before the canvas is touched; the other drawing calls here work the same way.
            c.line(x0, y0, x1, y1, color_of(color));
          },
          py::arg("x0"), py::arg("y0"), py::arg("x1"), py::arg("y1"), py::arg("color") = 0,
          "Straight line, both end points included.")
      .def(
          "rect",
          [](Canvas &c, int x, int y, int w, int h, int color, bool fill) {
            fill ? c.fill_rect(x, y, w, h, color_of(color)) : c.rect(x, y, w, h, color_of(color));
          },
          py::arg("x"), py::arg("y"), py::arg("width"), py::arg("height"), py::arg("color") = 0,
          py::arg("fill") = false, "Rectangle with its top-left corner at (x, y), outline or filled.")
      .def(
          "circle",
          [](Canvas &c, int cx, int cy, int r, int color, bool fill) {
            fill ? c.fill_circle(cx, cy, r, color_of(color)) : c.circle(cx, cy, r, color_of(color));
          },
          py::arg("cx"), py::arg("cy"), py::arg("radius"), py::arg("color") = 0, py::arg("fill") = false,
          "Circle around (cx, cy), outline or filled.")
      .def(
          "text",
          [](Canvas &c, int x, int y, const std::string &s, int font, int scale, int color, bool opaque) {
            // Both checks come before any drawing, so a text or font they refuse leaves the canvas
            // as it was. font_of() is called only for its exception, since builtin_text() takes
            // the size as a plain number.
            inkpanel::py_text::check_no_nul(s);
            (void)font_of(font);  // 12 or 16, else ValueError
            return inkpanel::py_text::builtin_text(c, x, y, s, font, scale, color_of(color), opaque);
          },
          py::arg("x"), py::arg("y"), py::arg("text"), py::arg("font") = 16, py::arg("scale") = 1,
          py::arg("color") = 0, py::arg("opaque") = false, R"doc(
Text in one of the panel's two fonts, cell's top-left corner at (x, y).

font 16 is 8 x 16 cells, font 12 is 6 x 12; scale enlarges by a whole factor.
opaque paints the rest of each cell in the other colour. Text is UTF-8; what
the font lacks draws a box and is named in a UserWarning. Returns the x just
after the last cell.)doc")
      .def_static(
          "text_width",
          [](const std::string &s, int font, int scale) {
            // The width is measured through c_str(), which ends at the first NUL: without this
            // check "ab\0cd" would give the width of "ab".
            inkpanel::py_text::check_no_nul(s);
            return Canvas::text_width(s.c_str(), font_of(font), scale);
          },
          py::arg("text"), py::arg("font") = 16, py::arg("scale") = 1, "Width in pixels of the text.");
}

// Other canvases and pictures in the driver's RAM layout drawn in, the RAM image out.
void add_pictures(py::class_<Canvas> &cls) {
  cls.def(
         "draw",
         [](Canvas &c, int x, int y, const Canvas &src, bool opaque) {
           c.draw(x, y, src, opaque ? inkpanel::Blend::Opaque : inkpanel::Blend::BlackOnly);
         },
         py::arg("x"), py::arg("y"), py::arg("source"), py::arg("opaque") = true,
         "Another canvas, its (0, 0) at (x, y); opaque False draws only its black pixels.")
      .def(
          "ram_image",
          [](const Canvas &c) {
            // The length is passed explicitly because the image may hold zero bytes (eight black
            // pixels in a row), where a plain C string would end. The bytes object is a copy, so
            // later drawing does not change it.
            return py::bytes(reinterpret_cast<const char *>(c.ram_image()), Canvas::kImageBytes);
          },
          "The controller's RAM image: 4000 bytes, 250 lines of 16 bytes, line 249 first, 1 = white.")
      .def(
          "load_ram_image",
          [](Canvas &c, const py::buffer &b) {
            // This local holds the buffer's info until the lambda returns, so the pointer from
            // data() is used only while the view exists.
            Bytes bytes = bytes_of(b);
            // load_ram_image() receives a bare pointer and no length, so the size has to be right
            // here: 250 lines x 16 bytes = 4000.
            if (bytes.size() != Canvas::kImageBytes)
              throw py::value_error("a RAM image has 4000 bytes, not " + std::to_string(bytes.size()));
            c.load_ram_image(bytes.data());
          },
          py::arg("image"))
      .def(
          "draw_ram_image",
          [](Canvas &c, int x, int y, const py::buffer &b, int x_pixels, int lines, bool opaque) {
            // Must precede the unsigned arithmetic below. An x_pixels of -1 would convert to 2^64
            // - 1, wrap to 6 when 7 is added and give 0 bytes a row, so an empty buffer would pass
            // the size check.
            if (x_pixels <= 0 || lines <= 0) throw py::value_error("x_pixels and lines must be positive");
            Bytes bytes = bytes_of(b);
            // In 64 bits: (2^31 - 1 + 7) / 8 rows of 2^31 - 1 lines fit, and do
            // not wrap in int.
            const std::uint64_t need =
                (static_cast<std::uint64_t>(x_pixels) + 7) / 8 * static_cast<std::uint64_t>(lines);
            // The size must match exactly, so a longer buffer is refused too. A 32 x 32 picture
            // needs (32 + 7) / 8 = 4 bytes a row, 4 x 32 = 128 in all.
            if (bytes.size() != need)
              throw py::value_error("a " + std::to_string(x_pixels) + " x " + std::to_string(lines) +
                                    " RAM image has " + std::to_string(need) + " bytes, not " +
                                    std::to_string(bytes.size()));
            c.draw_ram_image(x, y, bytes.data(), x_pixels, lines,
                             opaque ? inkpanel::Blend::Opaque : inkpanel::Blend::BlackOnly);
          },
          py::arg("x"), py::arg("y"), py::arg("image"), py::arg("x_pixels"), py::arg("lines"),
          py::arg("opaque") = true, R"doc(
A picture in the driver's RAM layout (as the display library's icons are):
`lines` rows of ceil(x_pixels / 8) bytes, bit 7 first, 1 = white. Row i,
pixel j lands at (x + i, y + j), so a 32 x 32 icon appears as in a landscape
picture; opaque False draws only its black pixels.)doc")
      .def("_rows", &canvas_rows);
}

}  // namespace

// Registers the class once, then hands the same class object to add_drawing() and add_pictures(),
// which attach their methods to it. Other bindings that take or return a Canvas convert it through
// this registration.
void bind_canvas(py::module_ &m) {
  py::class_<Canvas> cls(m, "Canvas", R"doc(
A 1-bit picture of the whole panel that can be drawn on at any pixel.

Landscape (rotation 0) is 250 x 122 as the panel is held in the demo; 90 and
270 are 122 x 250. Colours are BLACK (0) and WHITE (1); what falls outside
the canvas is clipped. Show it with panel.show(canvas).)doc");
  // The factory turns the plain Python numbers into the enum values first, so a refused rotation
  // or colour raises before a canvas is built. The defaults give a white landscape canvas.
  cls.def(py::init([](int rotation, int background) {
            return Canvas(rotation_of(rotation), color_of(background));
          }),
          py::arg("rotation") = 0, py::arg("background") = 1)
      .def_property_readonly("width", &Canvas::width)
      .def_property_readonly("height", &Canvas::height)
      .def_property_readonly(
          "size", [](const Canvas &c) { return py::make_tuple(c.width(), c.height()); },
          "(width, height) in pixels.")
      .def_property(
          "rotation", [](const Canvas &c) { return degrees_of(c.rotation()); },
          [](Canvas &c, int d) { c.set_rotation(rotation_of(d)); },
          "0, 90, 180 or 270; setting it turns the coordinates, not the picture.");
  add_drawing(cls);
  add_pictures(cls);
  // Returned by value, so Python gets a new object that owns its canvas, not a second reference to
  // this one.
  cls.def("copy", [](const Canvas &c) { return Canvas(c); })
      // Against anything but a canvas: NotImplemented, so `canvas == None` is
      // False (and `canvas in [None]` works) as Python's own types compare.
      .def("__eq__",
           [](const Canvas &a, const py::object &b) -> py::object {
             // Py_NotImplemented is a shared object not owned here, so borrowing takes the extra
             // reference that the returned object later gives up. Because __eq__ is defined
             // without __hash__, pybind11 sets __hash__ to None: a canvas cannot be a dict key or
             // a set member.
             if (!py::isinstance<Canvas>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             // The type test above guarantees that this cast succeeds, and casting to a reference
             // compares the other canvas in place without copying it.
             return py::bool_(a.same_picture(b.cast<const Canvas &>()));
           })
      .def("__repr__", [](const Canvas &c) {
        // A default canvas reads "<inkpanel.Canvas 250x122 rotation 0>"; at rotation 90 the size
        // is given as 122x250, since width and height follow the rotation.
        return "<inkpanel.Canvas " + std::to_string(c.width()) + "x" + std::to_string(c.height()) +
               " rotation " + std::to_string(degrees_of(c.rotation())) + ">";
      });
}

}  // namespace inkpanel::python
