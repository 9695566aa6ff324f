// _Panel: the open panel behind inkpanel.Panel (python/inkpanel/), its
// state, its shows and how it ends. Every call that can wait for the panel
// releases the GIL once it has what it needs out of Python objects.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "python/src/bindings.h"

namespace py = pybind11;

namespace inkpanel::python {

namespace {

py::dict report_of(const PanelCore &p) {
  inkpanel::ShowReport r;
  ShowTiming t;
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

// The settings of inkpanel.open(), checked before anything is opened.
OpenSettings open_settings(const std::string &backend, const std::string &spi, const std::string &gpiochip,
                           const std::string &pins, const std::string &out, std::uint32_t spi_hz, double wait,
                           int rotation, int full_every, bool trust_out) {
  OpenSettings s;
  s.trust_out = trust_out;
  s.backend = backend_of(backend);
  if (std::isnan(wait) || wait < 0)
    throw py::value_error("wait is a number of seconds, 0 or more (math.inf: as long as it takes), not " +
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
  return s;
}

std::unique_ptr<PanelCore> open_panel(const std::string &backend, const std::string &spi,
                                      const std::string &gpiochip, const std::string &pins,
                                      const std::string &out, std::uint32_t spi_hz, double wait, int rotation,
                                      int full_every, bool trust_out) {
  OpenSettings s =
      open_settings(backend, spi, gpiochip, pins, out, spi_hz, wait, rotation, full_every, trust_out);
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
}

// What the open panel is: its back end, device, rotation and size.
void add_state(py::class_<PanelCore> &cls) {
  cls.def_property_readonly("backend",
                            [](const PanelCore &p) { return inkpanel::app::backend_name(p.backend()); })
      .def_property_readonly("device", [](const PanelCore &p) { return fs_text(p.device()); })
      .def_property_readonly("open_notes", &PanelCore::open_notes)
      .def_property_readonly("closed", &PanelCore::closed, py::call_guard<py::gil_scoped_release>())
      .def_property_readonly("asleep", &PanelCore::asleep, py::call_guard<py::gil_scoped_release>())
      .def_property(
          "rotation", [](const PanelCore &p) { return degrees_of(p.rotation()); },
          [](PanelCore &p, int d) { p.set_rotation(rotation_of(d)); })
      .def_property_readonly("size",
                             [](const PanelCore &p) { return py::make_tuple(p.width(), p.height()); });
}

// A canvas, a RAM image or pixels to the panel; each returns when the panel shows it.
void add_shows(py::class_<PanelCore> &cls) {
  cls.def(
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
            const PictureSettings s = settings_of(dither, threshold, invert, fit);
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
          py::arg("fit"));
}

// Sleep and close, and what was shown: the last report, the session's canvas
// and the virtual panel's own picture and sleep.
void add_ending(py::class_<PanelCore> &cls) {
  cls.def("sleep",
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
}

}  // namespace

void bind_panel(py::module_ &m) {
  py::class_<PanelCore> cls(m, "_Panel");
  cls.def(py::init(&open_panel), py::arg("backend"), py::arg("spi"), py::arg("gpiochip"), py::arg("pins"),
          py::arg("out"), py::arg("spi_hz"), py::arg("wait"), py::arg("rotation"), py::arg("full_every"),
          py::arg("trust_out") = false);
  add_state(cls);
  add_shows(cls);
  add_ending(cls);
}

}  // namespace inkpanel::python
