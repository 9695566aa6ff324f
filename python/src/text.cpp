// Text calls of the Python canvas: fonts (the shipped bitmap fonts by name,
// font files and families through FreeType), text with alignment, anchor and
// line spacing, text_box that wraps, and measure. The same layout as the
// C++ canvas and the inkpanel command (canvas/src/text.cpp).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "inkpanel/canvas.h"
#include "inkpanel/fonts.h"
#include "inkpanel/text_options.h"
#include "util/own_file.h"
#ifdef INKPANEL_HAVE_FREETYPE
#include "inkpanel/freetype_font.h"
#endif

namespace py = pybind11;

namespace inkpanel::py_text {

// The built-in fonts as font= messages name them: "12 (6 x 12 cells)", ...
std::vector<std::string> builtin_font_words() {
  std::vector<std::string> words;
  for (const FontSize &f : kFontSizes)
    words.push_back(std::to_string(f.size) + " (" + std::to_string(f.cell_width) + " x " +
                    std::to_string(f.size) + " cells)");
  return words;
}

// The canvas's text ends at a NUL (its calls take C strings): the rest would be
// dropped without a word, so a text holding one is refused, as Python refuses
// a NUL in a file name.
void check_no_nul(const std::string &text) {
  if (text.find('\0') != std::string::npos)
    throw py::value_error("text cannot hold a NUL character (the canvas's text would end there)");
}

namespace {

// A font for Python: what open_font gave, kept alive with its name and size.
struct PyFont {
  std::shared_ptr<const app::CoveredFont> source;
  std::string name;
  int size = 0;
};

// inkpanel.FontError, made at import.
PyObject *g_font_error = nullptr;

// The library's fonts by size as the text calls draw with them: what they
// lack drawn as a box and named.
const app::CoveredFont &builtin_font(int size) {
  static const std::shared_ptr<const app::CoveredFont> f12 = app::open_font("", 12),
                                                       f16 = app::open_font("", 16);
  return size == 12 ? *f12 : *f16;
}

// A UserWarning naming what a call drew as boxes, as the command's note does.
void warn_missing(const app::CoveredFont &f) {
  const std::vector<char32_t> missing = f.take_missing();
  if (missing.empty()) return;
  const std::string text = "inkpanel: no font has " + app::characters_named(missing) +
                           (missing.size() == 1 ? ": drawn as a box" : ": drawn as boxes");
  if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 2) != 0) throw py::error_already_set();
}

// The words listed, as these messages list them: "a, b or c".
std::string listed(const std::vector<std::string> &words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return text;
}

const app::CoveredFont &font_arg(const py::object &font, std::shared_ptr<const app::CoveredFont> &keep) {
  if (py::isinstance<PyFont>(font)) {
    keep = font.cast<const PyFont &>().source;
    return *keep;
  }
  if (py::isinstance<py::int_>(font)) {
    const int size = font.cast<int>();
    if (font_from_size(size)) return builtin_font(size);
    std::vector<std::string> words = builtin_font_words();
    words.emplace_back("an inkpanel.Font");
    throw py::value_error("font is " + listed(words) + ", not " + std::to_string(size));
  }
  std::vector<std::string> sizes;
  for (const FontSize &f : kFontSizes) sizes.push_back(std::to_string(f.size));
  sizes.emplace_back("an inkpanel.Font");
  throw py::type_error("font is " + listed(sizes));
}

Align align_of(const std::string &a) {
  if (const auto align = app::align_from_name(a)) return *align;
  const std::vector<std::string> names = app::align_names(false);
  std::string listed;
  for (std::size_t i = 0; i < names.size(); ++i)
    listed += (i == 0 ? "'" : i + 1 == names.size() ? " or '" : ", '") + names[i] + "'";
  throw py::value_error("align is " + listed + ", not '" + a + "'");
}

Anchor anchor_of(const std::string &a) {
  if (a == "top") return Anchor::Top;
  if (a == "baseline") return Anchor::Baseline;
  throw py::value_error("anchor is 'top' or 'baseline', not '" + a + "'");
}

TextStyle style_of(int scale, int color, bool opaque, const std::string &align, int line_spacing) {
  TextStyle st;
  st.scale = scale;
  st.color = color ? Color::White : Color::Black;
  st.background = opaque ? Blend::Opaque : Blend::BlackOnly;
  st.align = align_of(align);
  st.line_spacing = line_spacing;
  return st;
}

// A font's name or file as the OS sees it: str, bytes or os.PathLike, as the
// module takes every path; a NUL would cut the name short, so it is refused.
std::string font_name(const py::object &name) {
  const py::module_ os = py::module_::import("os");
  py::object bytes;
  try {
    bytes = os.attr("fsencode")(os.attr("fspath")(name));
  } catch (const py::error_already_set &e) {
    if (!e.matches(PyExc_TypeError)) throw;
    throw py::type_error("font name is a str, bytes or os.PathLike, not " +
                         std::string(py::str(py::type::handle_of(name).attr("__name__"))));
  }
  std::string s = bytes.cast<std::string>();
  if (s.find('\0') != std::string::npos)
    throw py::value_error("font name: a name or path cannot hold a NUL character");
  // A path object is a file even without a '/' or a font extension.
  if (!py::isinstance<py::str>(name) && !py::isinstance<py::bytes>(name) && s.find('/') == std::string::npos)
    s = "./" + s;
  return s;
}

// Text as the canvas takes it, UTF-8: any str, also one with lone surrogates
// (what os.fsdecode makes of a file name's bytes that are not UTF-8), which
// would otherwise fail the call; the canvas draws those as the replacement glyph.
std::string text_arg(const py::object &text) {
  if (!py::isinstance<py::str>(text))
    throw py::type_error("text is a str, not " +
                         std::string(py::str(py::type::handle_of(text).attr("__name__"))));
  // The bytes a file name had; any other lone surrogate as its own three bytes.
  PyObject *b = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
  if (b == nullptr) {
    PyErr_Clear();
    b = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
  }
  if (b == nullptr) throw py::error_already_set();
  std::string s = py::reinterpret_steal<py::bytes>(b).cast<std::string>();
  check_no_nul(s);
  return s;
}

// The name as Font.name and repr show it: bytes that are not UTF-8 escaped.
std::string shown_name(const std::string &name) {
  return py::bytes(name).attr("decode")("utf-8", "backslashreplace").cast<std::string>();
}

// A refused font in this module's words: Font()'s arguments are name and size.
std::string python_words(const app::FontRefused &e) {
  const std::string family = app::builtin_family(e.font());
  const std::string other_sizes =
      family.empty() ? std::string() : "; for other sizes give name=\"" + family + "\"";
  switch (e.why()) {
    case app::FontRefused::Why::BuiltinSize:
      return "size " + std::to_string(e.size()) + ": '" + shown_name(e.font()) +
             "' is a built-in font of its own size only; " + app::builtin_sizes_words(e.font()) + other_sizes;
    case app::FontRefused::Why::NoSuchBuiltin:
      return "name '" + shown_name(e.font()) + "': no built-in font has that name; " +
             app::builtin_sizes_words(e.font()) + other_sizes;
    case app::FontRefused::Why::NoBuiltinSize: {
      std::vector<std::string> sizes;
      for (const FontSize &f : kFontSizes) sizes.push_back(std::to_string(f.size));
      return "size is " + listed(sizes) + " for the built-in fonts, not " + std::to_string(e.size()) +
             "; give a font file or family with name= for other sizes";
    }
    case app::FontRefused::Why::NoFreeType:
      break;
  }
  return "name '" + shown_name(e.font()) +
         "': this build has no FreeType; name one of the built-in fonts: " + app::builtin_font_names();
}

// Raises inkpanel.FontError with the errno of the system call that failed
// (None when none did), as the module's other errors carry theirs.
[[noreturn]] void raise_font_error(const std::string &message, int sys_errno) {
  // A message that carries a path, which may hold any bytes: escaped as every
  // message is (a NUL, ESC or bytes that are no UTF-8 as \xNN), then decoded
  // as Python decodes file names.
  const std::string shown = files::printable(message, true);
  PyObject *text = PyUnicode_DecodeFSDefaultAndSize(shown.data(), static_cast<Py_ssize_t>(shown.size()));
  if (text == nullptr) throw py::error_already_set();
  py::object error = py::reinterpret_borrow<py::object>(g_font_error)(py::reinterpret_steal<py::str>(text));
  error.attr("errno") = sys_errno != 0 ? py::object(py::int_(sys_errno)) : py::object(py::none());
  error.attr("strerror") =
      sys_errno != 0 ? py::module_::import("os").attr("strerror")(sys_errno) : py::object(py::none());
  PyErr_SetObject(g_font_error, error.ptr());
  throw py::error_already_set();
}

}  // namespace

int builtin_text(Canvas &c, int x, int y, const std::string &s, int size, int scale, Color color,
                 bool opaque) {
  TextStyle style;
  style.color = color;
  style.background = opaque ? Blend::Opaque : Blend::BlackOnly;
  style.scale = scale;
  const app::CoveredFont &f = builtin_font(size);
  const int end = c.text(x, y, s.c_str(), f, style);
  warn_missing(f);
  return end;
}

void bind(py::module_ &m) {
  {
    py::tuple bases(2);
    bases[0] = m.attr("Error");
    bases[1] = py::reinterpret_borrow<py::object>(PyExc_OSError);
    g_font_error = PyErr_NewExceptionWithDoc("inkpanel.FontError",
                                             "A font that cannot be had: a family that is not installed, a "
                                             "file that cannot be read or is no font, "
                                             "a size a bitmap font file lacks.",
                                             bases.ptr(), nullptr);
    if (g_font_error == nullptr) throw py::error_already_set();
    m.attr("FontError") = py::reinterpret_borrow<py::object>(g_font_error);
  }
  py::class_<PyFont>(m, "Font", R"doc(
A font for Canvas.text, text_box and measure.

Font(name, size=None): name is a shipped bitmap font ("font1206", "font1608",
"dejavu-sans-16", "terminus-16", ...; these have their own size, and another
size given is refused), a font file (TrueType, OpenType, PCF, BDF; rendered by
FreeType in one bit a pixel at size pixels, 16 when None) or a family name
found through fontconfig ("DejaVu Sans", "DejaVu Sans Bold"). A character the
font lacks comes from an installed font that has it (fontconfig's choice);
what no font has is drawn as a box, with a UserWarning naming it.
Raises ValueError for a name or size that cannot be, inkpanel.FontError (an
OSError) for a file that cannot be read or a family that is not installed.)doc")
      .def(py::init([](const py::object &name_arg, const std::optional<int> &size) {
             const std::string name = font_name(name_arg);
             try {
               std::shared_ptr<const app::CoveredFont> f = app::open_font(name, size);
               // A built-in font's size is its own.
               int own = size.value_or(16);
               for (const fonts::NamedFont *n = fonts::kNamedFonts; n->name; ++n)
                 if (name == n->name) own = n->pixels;
               return PyFont{std::move(f), shown_name(name), own};
             } catch (const app::FontRefused &e) {
               throw py::value_error(python_words(e));
             } catch (const std::invalid_argument &e) {
               throw py::value_error(e.what());
#ifdef INKPANEL_HAVE_FREETYPE
             } catch (const FontError &e) {
               raise_font_error(e.what(), e.sys_errno());
#endif
             } catch (const std::runtime_error &e) {
               raise_font_error(e.what(), 0);
             }
           }),
           py::arg("name"), py::arg("size") = py::none())
      .def_property_readonly("ascent", [](const PyFont &f) { return f.source->ascent(); })
      .def_property_readonly("descent", [](const PyFont &f) { return f.source->descent(); })
      .def_property_readonly("line_height", [](const PyFont &f) { return f.source->line_height(); })
      .def_readonly("name", &PyFont::name)
      .def_static("builtin_names", &app::builtin_font_names, "The shipped fonts' names, comma-separated.")
      .def("__repr__",
           [](const PyFont &f) { return "inkpanel.Font('" + f.name + "', " + std::to_string(f.size) + ")"; });

  py::class_<TextMetrics>(m, "TextMetrics", "Where a text's ink lies, from its x and its first baseline.")
      .def_readonly("left", &TextMetrics::left)
      .def_readonly("width", &TextMetrics::width)
      .def_readonly("ascent", &TextMetrics::ascent)
      .def_readonly("descent", &TextMetrics::descent)
      .def_readonly("height", &TextMetrics::height)
      .def_readonly("lines", &TextMetrics::lines)
      .def_readonly("advance", &TextMetrics::advance)
      .def("__repr__", [](const TextMetrics &t) {
        return "TextMetrics(left=" + std::to_string(t.left) + ", width=" + std::to_string(t.width) +
               ", ascent=" + std::to_string(t.ascent) + ", descent=" + std::to_string(t.descent) +
               ", height=" + std::to_string(t.height) + ", lines=" + std::to_string(t.lines) + ")";
      });

  auto canvas = py::reinterpret_borrow<py::class_<Canvas>>(m.attr("Canvas"));
  // A second overload of text(): taken for an inkpanel.Font or the layout keywords.
  canvas.def(
      "text",
      [](Canvas &c, int x, int y, const py::object &text, const py::object &font, int scale, int color,
         bool opaque, const std::string &align, const std::string &anchor, int line_spacing) {
        const std::string s = text_arg(text);
        std::shared_ptr<const app::CoveredFont> keep;
        const app::CoveredFont &f = font_arg(font, keep);
        const int end = c.text(x, y, s.c_str(), f, style_of(scale, color, opaque, align, line_spacing),
                               anchor_of(anchor));
        warn_missing(f);
        return end;
      },
      py::arg("x"), py::arg("y"), py::arg("text"), py::arg("font") = 16, py::arg("scale") = 1,
      py::arg("color") = 0, py::arg("opaque") = false, py::arg("align") = "left", py::arg("anchor") = "top",
      py::arg("line_spacing") = 0, R"doc(
UTF-8 text in any font: lines split at '\n', each aligned against x (left:
starts at x, centre: centred on x, right: ends at x); y is the top of the
first line (anchor "top") or its baseline ("baseline"). A character the font
lacks comes from an installed font that has it (FreeType fonts); what no font
has is drawn as a box and named in a UserWarning. Returns the x after the
last line.)doc");
  canvas.def(
      "text_box",
      [](Canvas &c, int x, int y, int width, const py::object &text, const py::object &font, int scale,
         int color, bool opaque, const std::string &align, const std::string &anchor, int line_spacing) {
        const std::string s = text_arg(text);
        std::shared_ptr<const app::CoveredFont> keep;
        const app::CoveredFont &f = font_arg(font, keep);
        const int height = c.text_box(x, y, width, s.c_str(), f,
                                      style_of(scale, color, opaque, align, line_spacing), anchor_of(anchor));
        warn_missing(f);
        return height;
      },
      py::arg("x"), py::arg("y"), py::arg("width"), py::arg("text"), py::arg("font") = 16,
      py::arg("scale") = 1, py::arg("color") = 0, py::arg("opaque") = false, py::arg("align") = "left",
      py::arg("anchor") = "top", py::arg("line_spacing") = 0,
      "Text wrapped at spaces to lines of at most width pixels, aligned within x .. x + width - 1; returns "
      "the height of the lines.");
  canvas.def_static(
      "measure",
      [](const py::object &text, const py::object &font, int scale, int line_spacing, int width) {
        const std::string s = text_arg(text);
        std::shared_ptr<const app::CoveredFont> keep;
        const app::CoveredFont &f = font_arg(font, keep);
        const TextMetrics box =
            Canvas::measure(s.c_str(), f, style_of(scale, 0, false, "left", line_spacing), width);
        (void)f.take_missing();  // measuring draws nothing: the warning is the drawing's
        return box;
      },
      py::arg("text"), py::arg("font") = 16, py::arg("scale") = 1, py::arg("line_spacing") = 0,
      py::arg("width") = 0,
      "The box of the text's ink (TextMetrics), wrapped to width when width > 0, left-aligned.");
}

}  // namespace inkpanel::py_text
