// inkpanel._inkpanel: the C++ side of the Python module (python/inkpanel/ is
// the Python side that users import). Panels, canvases and the exceptions.
//
// Every call that can wait for the panel (open with its lock, show, sleep,
// close) copies what it needs out of Python objects first and then releases
// the GIL, so other Python threads run while the panel refreshes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include "inkpanel/backend_names.h"
#include "python/src/core.h"
#include "util/own_file.h"
#include "util/numbers.h"
#include "inkpanel/imaging_names.h"

namespace py = pybind11;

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
namespace inkpanel::py_mqtt {
void bind(pybind11::module_ &m);  // remote.cpp: a panel on an MQTT broker (open(mqtt=...))
}  // namespace inkpanel::py_mqtt
using inkpanel::Canvas;
using inkpanel::Color;
using inkpanel::FailureKind;
using inkpanel::Font;
using inkpanel::Rotation;
using inkpanel::Update;
using inkpanel::py::PanelCore;
using inkpanel::py::PanelError;
using inkpanel::py::PixelLayout;
using inkpanel::py::PixelReducer;

namespace {

// The exception classes, made once at import from the failure table
// (inkpanel/failure.h): one a class name, the first row that names it giving
// its doc string and the built-in it also derives from, so a Python user
// catches it as the kind of thing it is. Every class derives from
// inkpanel.Error, the class of Failed.
std::map<std::string, PyObject *> g_classes;
PyObject *g_base = nullptr;

PyObject *new_exception(py::module_ &m, const char *name, std::initializer_list<PyObject *> bases,
                        const char *doc) {
  py::tuple t(bases.size());
  std::size_t i = 0;
  for (PyObject *b : bases) t[i++] = py::reinterpret_borrow<py::object>(b);
  const std::string full = std::string("inkpanel.") + name;
  PyObject *cls = PyErr_NewExceptionWithDoc(full.c_str(), doc, t.ptr(), nullptr);
  if (cls == nullptr) throw py::error_already_set();
  m.attr(name) = py::reinterpret_borrow<py::object>(cls);
  return cls;
}

PyObject *builtin_of(inkpanel::PythonBase base) {
  switch (base) {
    case inkpanel::PythonBase::ValueError:
      return PyExc_ValueError;
    case inkpanel::PythonBase::FileNotFoundError:
      return PyExc_FileNotFoundError;
    case inkpanel::PythonBase::PermissionError:
      return PyExc_PermissionError;
    case inkpanel::PythonBase::OSError:
      return PyExc_OSError;
    case inkpanel::PythonBase::TimeoutError:
      return PyExc_TimeoutError;
    case inkpanel::PythonBase::None:
      break;
  }
  return nullptr;
}

void make_exceptions(py::module_ &m) {
  const inkpanel::FailureInfo &failed = inkpanel::failure_info(FailureKind::Failed);
  g_base = new_exception(m, failed.python_class, {PyExc_Exception}, failed.python_doc);
  // Before OSError in the classes that derive from both: str() is the message.
  py::handle(g_base).attr("__str__") = py::module_::import("builtins").attr("BaseException").attr("__str__");
  g_classes[failed.python_class] = g_base;
  for (const inkpanel::FailureInfo &f : inkpanel::kFailures) {
    if (f.kind == FailureKind::None || g_classes.count(f.python_class) != 0) continue;
    PyObject *builtin = builtin_of(f.python_base);
    g_classes[f.python_class] = builtin != nullptr
                                    ? new_exception(m, f.python_class, {g_base, builtin}, f.python_doc)
                                    : new_exception(m, f.python_class, {g_base}, f.python_doc);
  }
}

PyObject *exception_for(FailureKind kind) {
  const auto it = g_classes.find(inkpanel::failure_info(kind).python_class);
  return it != g_classes.end() ? it->second : g_base;
}

// Text that carries a path (a message, the device, the close summary): a path
// is bytes to the OS, so it is decoded as Python decodes file names, and bytes
// that are no UTF-8 come back as the same bytes from os.fsencode().
py::str fs_text(const std::string &s) {
  PyObject *o = PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

// Raises type(message) with errno and strerror as OSError has them: the
// errno of the failed system call and its text, None when the failure was no
// system call's. The message (with what to do) stays what str() gives: the
// base class keeps BaseException's __str__, not OSError's "[Errno n] ...".
// The message is escaped as the command escapes its messages (a NUL, ESC or
// bytes that are no UTF-8 in a name it quotes come out as \xNN, so nothing
// cuts it short or reaches a terminal raw).
void set_error(PyObject *type, const char *message, int sys_errno) {
  try {
    py::object error =
        py::reinterpret_borrow<py::object>(type)(fs_text(inkpanel::files::printable(message, true)));
    error.attr("errno") = sys_errno != 0 ? py::object(py::int_(sys_errno)) : py::object(py::none());
    error.attr("strerror") =
        sys_errno != 0 ? py::module_::import("os").attr("strerror")(sys_errno) : py::object(py::none());
    PyErr_SetObject(type, error.ptr());
  } catch (py::error_already_set &e) {
    e.restore();  // the decoding error (or the like) is the one set
  }
}

Color color_of(int c) { return c ? Color::White : Color::Black; }

// The names of a set as the messages list them: "a", "b" or "c".
std::string one_of(const std::vector<std::string> &names, bool quoted) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += quoted ? '"' + names[i] + '"' : names[i];
  }
  return text;
}

Font font_of(int size) {
  if (const auto f = inkpanel::font_from_size(size)) return *f;
  throw py::value_error("font is " + one_of(inkpanel::py_text::builtin_font_words(), false) + ", not " +
                        std::to_string(size));
}

Rotation rotation_of(int degrees) {
  if (const auto r = inkpanel::rotation_from_degrees(degrees)) return *r;
  std::vector<std::string> turns;
  for (const inkpanel::RotationDegrees &t : inkpanel::kRotationDegrees)
    turns.push_back(std::to_string(t.degrees));
  throw py::value_error("rotation is " + one_of(turns, false) + ", not " + std::to_string(degrees));
}

std::vector<std::string> update_names() {
  std::vector<std::string> names;
  for (const inkpanel::UpdateName &u : inkpanel::kUpdateNames) names.emplace_back(u.name);
  return names;
}

Update update_of(const std::string &mode) {
  if (const auto u = inkpanel::update_from_name(mode)) return *u;
  throw py::value_error("mode is " + one_of(update_names(), true) + ", not \"" + mode + "\"");
}

inkpanel::imaging::Fit fit_of(const std::string &name);
inkpanel::imaging::Dither dither_of(const std::string &name);

inkpanel::py::PictureSettings settings_of(const std::string &dither, int threshold, bool invert,
                                          const std::string &fit) {
  inkpanel::py::PictureSettings s;
  s.fit = fit_of(fit);
  s.dither.method = dither_of(dither);
  if (threshold < 0 || threshold > 256) throw py::value_error("threshold is 0..256");
  s.dither.threshold = threshold;
  s.dither.invert = invert;
  return s;
}

PixelLayout layout_of(const std::string &name) {
  if (name == "1") return PixelLayout::Bits;
  if (name == "L") return PixelLayout::L;
  if (name == "LA") return PixelLayout::LA;
  if (name == "RGB") return PixelLayout::RGB;
  if (name == "RGBA") return PixelLayout::RGBA;
  throw py::value_error("pixel layout is 1, L, LA, RGB or RGBA, not " + inkpanel::files::printable(name));
}

inkpanel::imaging::Fit fit_of(const std::string &name) {
  if (const auto f = inkpanel::imaging::fit_from_name(name)) return *f;
  throw py::value_error("fit is " + one_of(inkpanel::imaging::fit_names(), true) + ", not \"" +
                        inkpanel::files::printable(name) + "\"");
}

inkpanel::imaging::Dither dither_of(const std::string &name) {
  if (const auto d = inkpanel::imaging::dither_from_name(name)) return *d;
  throw py::value_error("dither is " + one_of(inkpanel::imaging::dither_names(), true) + ", not \"" +
                        inkpanel::files::printable(name) + "\"");
}

// An empty name: the default choice (linux where the SPI node exists, else virtual).
std::optional<inkpanel::app::Backend> backend_of(const std::string &name) {
  if (name.empty()) return std::nullopt;
  if (const auto b = inkpanel::app::backend_from_name(name)) return b;
  throw PanelError(FailureKind::BadSetting, "backend is " + one_of(inkpanel::app::backend_names(), true) +
                                                ", not \"" + inkpanel::files::printable(name) + "\"");
}

// A contiguous byte view of any buffer (bytes, bytearray, memoryview, array).
struct Bytes {
  py::buffer_info info;
  const std::uint8_t *data() const { return static_cast<const std::uint8_t *>(info.ptr); }
  std::size_t size() const { return static_cast<std::size_t>(info.size * info.itemsize); }
};

Bytes bytes_of(const py::buffer &b) {
  Bytes out{b.request()};
  // C-contiguous: each stride is the product of the later dimensions.
  py::ssize_t expect = out.info.itemsize;
  for (py::ssize_t d = out.info.ndim - 1; d >= 0; --d) {
    if (out.info.shape[d] > 1 && out.info.strides[d] != expect)
      throw py::value_error("the buffer must be contiguous (numpy.ascontiguousarray)");
    expect *= out.info.shape[d];
  }
  return out;
}

// Rows of 1-bit pixels in the canvas's own coordinates (as Pillow's mode "1"
// lays them out: MSB first, rows of ceil(width / 8) bytes, 1 = white).
py::bytes canvas_rows(const Canvas &c) {
  const int w = c.width(), h = c.height(), stride = (w + 7) / 8;
  std::string out(static_cast<std::size_t>(stride) * h, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (c.pixel(x, y) == Color::White)
        out[static_cast<std::size_t>(y) * stride + x / 8] |= char(0x80 >> (x % 8));
  return py::bytes(out);
}

py::dict report_of(const PanelCore &p) {
  inkpanel::ShowReport r;
  inkpanel::py::ShowTiming t;
  {
    py::gil_scoped_release release;  // waits for a show under way in another thread
    r = p.last_report();
    t = p.last_timing();
  }
  py::dict d;
  d["update"] = inkpanel::update_name(r.done);
  d["sent"] = r.sent;
  d["woke"] = r.woke;
  d["restored"] = r.restored;
  // Panel X bytes and lines (a full update: the whole panel), and the same
  // window on the canvas as drawn (its rotation applied).
  d["window"] = py::make_tuple(r.x_byte_first, r.x_byte_last, r.line_first, r.line_last);
  const inkpanel::CanvasBox box = inkpanel::canvas_box(r, t.rotation);
  d["box"] = py::make_tuple(box.x, box.y, box.width, box.height);
  d["busy_ms"] = r.busy_ms;
  d["bytes"] = r.bytes;
  d["virtual_us"] = r.virtual_us;
  d["convert_us"] = t.convert_us;
  d["show_us"] = t.show_us;
  return d;
}

}  // namespace

PYBIND11_MODULE(_inkpanel, m) {
  m.doc() = "C++ side of the inkpanel module: import inkpanel instead.";

  make_exceptions(m);
  // The failure table as Python sees it (tests): (kind's name, exit status,
  // class name) a row.
  {
    py::list rows;
    for (const inkpanel::FailureInfo &f : inkpanel::kFailures)
      if (f.kind != FailureKind::None) rows.append(py::make_tuple(f.name, f.status, f.python_class));
    m.attr("_FAILURES") = rows;
  }
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const PanelError &e) {
      set_error(exception_for(e.kind()), e.what(), e.sys_errno());
    } catch (const inkpanel::imaging::Error &e) {
      PyErr_SetString(PyExc_ValueError, inkpanel::files::printable(e.what(), true).c_str());
    }
  });

  m.attr("BLACK") = 0;
  m.attr("WHITE") = 1;
  m.attr("WIDTH") = Canvas::kLines;
  m.attr("HEIGHT") = Canvas::kPanelX;
  m.attr("RAM_IMAGE_BYTES") = Canvas::kImageBytes;
  // show()'s modes, for the Python side's check (inkpanel/__init__.py).
  m.attr("_UPDATE_MODES") = py::tuple(py::cast(update_names()));

  py::class_<Canvas>(m, "Canvas", R"doc(
A 1-bit picture of the whole panel that can be drawn on at any pixel.

Landscape (rotation 0) is 250 x 122 as the panel is held in the demo; 90 and
270 are 122 x 250. Colours are BLACK (0) and WHITE (1); what falls outside
the canvas is clipped. Show it with panel.show(canvas).)doc")
      .def(py::init([](int rotation, int background) {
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
          "0, 90, 180 or 270; setting it turns the coordinates, not the picture.")
      .def(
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
            inkpanel::py_text::check_no_nul(s);
            return Canvas::text_width(s.c_str(), font_of(font), scale);
          },
          py::arg("text"), py::arg("font") = 16, py::arg("scale") = 1, "Width in pixels of the text.")
      .def(
          "draw",
          [](Canvas &c, int x, int y, const Canvas &src, bool opaque) {
            c.draw(x, y, src, opaque ? inkpanel::Blend::Opaque : inkpanel::Blend::BlackOnly);
          },
          py::arg("x"), py::arg("y"), py::arg("source"), py::arg("opaque") = true,
          "Another canvas, its (0, 0) at (x, y); opaque False draws only its black pixels.")
      .def(
          "ram_image",
          [](const Canvas &c) {
            return py::bytes(reinterpret_cast<const char *>(c.ram_image()), Canvas::kImageBytes);
          },
          "The controller's RAM image: 4000 bytes, 250 lines of 16 bytes, line 249 first, 1 = white.")
      .def(
          "load_ram_image",
          [](Canvas &c, const py::buffer &b) {
            Bytes bytes = bytes_of(b);
            if (bytes.size() != Canvas::kImageBytes)
              throw py::value_error("a RAM image has 4000 bytes, not " + std::to_string(bytes.size()));
            c.load_ram_image(bytes.data());
          },
          py::arg("image"))
      .def(
          "draw_ram_image",
          [](Canvas &c, int x, int y, const py::buffer &b, int x_pixels, int lines, bool opaque) {
            if (x_pixels <= 0 || lines <= 0) throw py::value_error("x_pixels and lines must be positive");
            Bytes bytes = bytes_of(b);
            // In 64 bits: (2^31 - 1 + 7) / 8 rows of 2^31 - 1 lines fit, and do
            // not wrap in int.
            const std::uint64_t need =
                (static_cast<std::uint64_t>(x_pixels) + 7) / 8 * static_cast<std::uint64_t>(lines);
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
      .def("_rows", &canvas_rows)
      .def("copy", [](const Canvas &c) { return Canvas(c); })
      // Against anything but a canvas: NotImplemented, so `canvas == None` is
      // False (and `canvas in [None]` works) as Python's own types compare.
      .def("__eq__",
           [](const Canvas &a, const py::object &b) -> py::object {
             if (!py::isinstance<Canvas>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(a.same_picture(b.cast<const Canvas &>()));
           })
      .def("__repr__", [](const Canvas &c) {
        return "<inkpanel.Canvas " + std::to_string(c.width()) + "x" + std::to_string(c.height()) +
               " rotation " + std::to_string(degrees_of(c.rotation())) + ">";
      });

  py::class_<PanelCore>(m, "_Panel")
      .def(py::init([](const std::string &backend, const std::string &spi, const std::string &gpiochip,
                       const std::string &pins, const std::string &out, std::uint32_t spi_hz, double wait,
                       int rotation, int full_every, bool trust_out) {
             inkpanel::py::OpenSettings s;
             s.trust_out = trust_out;
             s.backend = backend_of(backend);
             if (std::isnan(wait) || wait < 0)
               throw py::value_error(
                   "wait is a number of seconds, 0 or more (math.inf: as long as it takes), not " +
                   py::repr(py::float_(wait)).cast<std::string>());
             if (full_every < 0 || full_every > 65535) throw py::value_error("full_every is 0..65535");
             s.spidev = spi;
             s.gpiochip = gpiochip;
             s.pins = pins;
             s.out_dir = out;
             s.spi_hz = spi_hz;
             s.wait_s = wait;
             s.rotation = rotation_of(rotation);
             s.full_every = static_cast<std::uint16_t>(full_every);
             // Ctrl-C (or another signal handler that raises) while waiting for
             // the lock ends the wait with the handler's exception.
             struct Raised {
               PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
             } raised;
             s.stop_waiting = [&raised] {
               py::gil_scoped_acquire gil;
               if (PyErr_CheckSignals() == 0) return false;
               PyErr_Fetch(&raised.type, &raised.value, &raised.traceback);
               return true;
             };
             try {
               py::gil_scoped_release release;
               return std::make_unique<PanelCore>(s);
             } catch (const PanelError &) {
               if (raised.type == nullptr) throw;
               PyErr_Restore(raised.type, raised.value, raised.traceback);
               throw py::error_already_set();
             }
           }),
           py::arg("backend"), py::arg("spi"), py::arg("gpiochip"), py::arg("pins"), py::arg("out"),
           py::arg("spi_hz"), py::arg("wait"), py::arg("rotation"), py::arg("full_every"),
           py::arg("trust_out") = false)
      .def_property_readonly("backend",
                             [](const PanelCore &p) { return inkpanel::app::backend_name(p.backend()); })
      .def_property_readonly("device", [](const PanelCore &p) { return fs_text(p.device()); })
      .def_property_readonly("open_notes", &PanelCore::open_notes)
      .def_property_readonly("closed", &PanelCore::closed, py::call_guard<py::gil_scoped_release>())
      .def_property_readonly("asleep", &PanelCore::asleep, py::call_guard<py::gil_scoped_release>())
      .def_property(
          "rotation", [](const PanelCore &p) { return degrees_of(p.rotation()); },
          [](PanelCore &p, int d) { p.set_rotation(rotation_of(d)); })
      .def_property_readonly("size", [](const PanelCore &p) { return py::make_tuple(p.width(), p.height()); })
      .def(
          "show_canvas",
          [](PanelCore &p, const Canvas &c, const std::string &mode) {
            const Update u = update_of(mode);
            const Canvas copy = c;
            py::gil_scoped_release release;
            p.show(copy, u);
          },
          py::arg("canvas"), py::arg("mode"))
      .def(
          "show_ram_image",
          [](PanelCore &p, const py::buffer &b, const std::string &mode) {
            const Update u = update_of(mode);
            Bytes bytes = bytes_of(b);
            py::gil_scoped_release release;
            p.show_ram_image(bytes.data(), bytes.size(), u);
          },
          py::arg("image"), py::arg("mode"))
      .def(
          "show_pixels",
          [](PanelCore &p, const py::buffer &b, int width, int height, const std::string &layout,
             const std::string &mode, const std::string &dither, int threshold, bool invert,
             const std::string &fit) {
            const Update u = update_of(mode);
            inkpanel::py::PictureSettings s;
            s.fit = fit_of(fit);
            s.dither.method = dither_of(dither);
            if (threshold < 0 || threshold > 256) throw py::value_error("threshold is 0..256");
            s.dither.threshold = threshold;
            s.dither.invert = invert;
            const PixelLayout l = layout_of(layout);
            Bytes bytes = bytes_of(b);
            py::gil_scoped_release release;
            p.show_pixels(bytes.data(), bytes.size(), width, height, l, s, u);
          },
          py::arg("pixels"), py::arg("width"), py::arg("height"), py::arg("layout"), py::arg("mode"),
          py::arg("dither"), py::arg("threshold"), py::arg("invert"), py::arg("fit"))
      .def(
          "show_reduced",
          [](PanelCore &p, const PixelReducer &r, const std::string &mode, const std::string &dither,
             int threshold, bool invert, const std::string &fit) {
            const Update u = update_of(mode);
            py::gil_scoped_release release;
            p.show_reduced(r, settings_of(dither, threshold, invert, fit), u);
          },
          py::arg("pixels"), py::arg("mode"), py::arg("dither"), py::arg("threshold"), py::arg("invert"),
          py::arg("fit"))
      .def("sleep",
           [](PanelCore &p) {
             py::gil_scoped_release release;
             p.sleep();
           })
      .def("close",
           [](PanelCore &p) {
             std::string summary;
             {
               py::gil_scoped_release release;
               if (!p.closed()) {
                 p.close();
                 summary = p.close_summary();
               }
             }
             return fs_text(summary);
           })
      .def("report", &report_of)
      .def("shown", &PanelCore::shown_canvas, py::call_guard<py::gil_scoped_release>())
      .def("virtual_picture",
           [](PanelCore &p) -> py::object {
             Canvas c;
             bool known = false;
             {
               py::gil_scoped_release release;
               known = p.virtual_picture(c);
             }
             if (!known) return py::none();
             return py::cast(c);
           })
      .def("virtual_asleep", [](PanelCore &p) -> py::object {
        bool asleep = false, known = false;
        {
          py::gil_scoped_release release;
          known = p.virtual_asleep(asleep);
        }
        if (!known) return py::none();
        return py::bool_(asleep);
      });

  // A picture handed over a strip of rows at a time (show() and convert()).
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
        return inkpanel::py::reduced_canvas(r.reduced(), rotation_of(rotation),
                                            settings_of(dither, threshold, invert, fit));
      },
      py::arg("pixels"), py::arg("rotation"), py::arg("dither"), py::arg("threshold"), py::arg("invert"),
      py::arg("fit"));
  m.attr("_DEFAULT_MAX_MEMORY_MIB") = inkpanel::py::kDefaultMaxMemory >> 20;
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
        inkpanel::py::PictureSettings s;
        s.fit = fit_of(fit);
        s.dither.method = dither_of(dither);
        s.dither.threshold = threshold;
        s.dither.invert = invert;
        Bytes bytes = bytes_of(b);
        return inkpanel::py::picture_canvas(
            inkpanel::py::to_grey(bytes.data(), bytes.size(), width, height, layout_of(layout)),
            rotation_of(rotation), s);
      },
      py::arg("pixels"), py::arg("width"), py::arg("height"), py::arg("layout"), py::arg("rotation") = 0,
      py::arg("dither") = "floyd-steinberg", py::arg("threshold") = 128, py::arg("invert") = false,
      py::arg("fit") = "contain");

  // A picture onto a canvas at its own size: the part that lands on the
  // canvas, dithered as it is, its top-left corner at (x, y).
  m.def(
      "paste",
      [](Canvas &c, int x, int y, const py::buffer &b, int width, int height, const std::string &layout,
         const std::string &dither, int threshold, bool invert, bool opaque) {
        Bytes bytes = bytes_of(b);
        const inkpanel::imaging::GreyImage grey =
            inkpanel::py::to_grey(bytes.data(), bytes.size(), width, height, layout_of(layout));
        // Only what lands on the canvas is converted (a huge picture costs no more).
        const long long x0 = std::max<long long>(0, -static_cast<long long>(x));
        const long long y0 = std::max<long long>(0, -static_cast<long long>(y));
        const long long x1 = std::min<long long>(width, static_cast<long long>(c.width()) - x);
        const long long y1 = std::min<long long>(height, static_cast<long long>(c.height()) - y);
        if (x1 <= x0 || y1 <= y0) return;
        const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
        inkpanel::imaging::GreyImage part(w, h);
        for (int j = 0; j < h; ++j)
          for (int i = 0; i < w; ++i)
            part.at(i, j) = grey.at(static_cast<int>(x0) + i, static_cast<int>(y0) + j);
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
      },
      py::arg("canvas"), py::arg("x"), py::arg("y"), py::arg("pixels"), py::arg("width"), py::arg("height"),
      py::arg("layout"), py::arg("dither") = "floyd-steinberg", py::arg("threshold") = 128,
      py::arg("invert") = false, py::arg("opaque") = true);

  inkpanel::py_text::bind(m);
  inkpanel::py_mqtt::bind(m);
}
