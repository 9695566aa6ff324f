// The readers of the module's arguments (bindings.h): a value Python gave,
// checked and turned into the library's, or the ValueError that says what
// would do.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "python/src/bindings.h"
#include "util/own_file.h"

namespace py = pybind11;

namespace inkpanel::python {

namespace {

// The names of a set as the messages list them: "a", "b" or "c".
std::string one_of(const std::vector<std::string> &names, bool quoted) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name is joined by "or", earlier ones by a comma: 1, 2, 3 gives "1, 2 or 3". A
    // single name stands alone, and an empty list gives empty text.
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += quoted ? '"' + names[i] + '"' : names[i];
  }
  return text;
}

}  // namespace

// Decodes with Python's own filesystem encoding and error handler, so a path reads as it would
// from the os module. The explicit size keeps embedded NUL bytes.
py::str fs_text(const std::string &s) {
  PyObject *o = PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
  if (o == nullptr) throw py::error_already_set();
  // The decoder returns a new reference; stealing it hands ownership to the py::str without a
  // second count that would leak.
  return py::reinterpret_steal<py::str>(o);
}

// Any non-zero value is White, negative ones included; nothing is refused here.
Color color_of(int c) { return c ? Color::White : Color::Black; }

Font font_of(int size) {
  if (const auto f = inkpanel::font_from_size(size)) return *f;
  throw py::value_error("font is " + one_of(inkpanel::py_text::builtin_font_words(), false) + ", not " +
                        std::to_string(size));
}

Rotation rotation_of(int degrees) {
  if (const auto r = inkpanel::rotation_from_degrees(degrees)) return *r;
  std::vector<std::string> turns;
  // The allowed turns are read from the table, so the message follows when an entry is added.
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

// Checks run in the order fit, dither, threshold, so with several bad values the first of these
// decides the error.
PictureSettings settings_of(const std::string &dither, int threshold, bool invert, const std::string &fit) {
  PictureSettings s;
  s.fit = fit_of(fit);
  s.dither.method = dither_of(dither);
  // Both ends are accepted: 0 and 256 pass, -1 and 257 raise.
  if (threshold < 0 || threshold > 256) throw py::value_error("threshold is 0..256");
  s.dither.threshold = threshold;
  s.dither.invert = invert;
  return s;
}

// Names match exactly and by case, so "l" or "rgb" is refused.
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

// An empty name means no choice and gives nullopt. An unknown one raises PanelError with kind
// BadSetting, unlike the ValueError of the other readers.
std::optional<inkpanel::app::Backend> backend_of(const std::string &name) {
  if (name.empty()) return std::nullopt;
  if (const auto b = inkpanel::app::backend_from_name(name)) return b;
  throw PanelError(FailureKind::BadSetting, "backend is " + one_of(inkpanel::app::backend_names(), true) +
                                                ", not \"" + inkpanel::files::printable(name) + "\"");
}

// The returned Bytes holds the buffer request itself, not a copy of the pixels, so its pointer
// refers to the caller's memory.
Bytes bytes_of(const py::buffer &b) {
  Bytes out{b.request()};
  // C-contiguous: each stride is the product of the later dimensions.
  py::ssize_t expect = out.info.itemsize;
  // Walks from the last dimension to the first. One-byte items of shape 2 x 3 x 4 need strides 12,
  // 4 and 1. A dimension of length 1 may have any stride, since it is never stepped along; a
  // reversed view, with its negative stride, is refused.
  for (py::ssize_t d = out.info.ndim - 1; d >= 0; --d) {
    if (out.info.shape[d] > 1 && out.info.strides[d] != expect)
      throw py::value_error("the buffer must be contiguous (numpy.ascontiguousarray)");
    expect *= out.info.shape[d];
  }
  return out;
}

}  // namespace inkpanel::python
