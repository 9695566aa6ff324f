// inkpanel.open(mqtt=URL, panel=NAME): a panel on an MQTT broker, driven
// through the service that owns it (`inkpanel serve --mqtt URL --name NAME`).
// Each show and sleep is one request, published and answered as the command's
// `inkpanel --mqtt URL --panel NAME VERB` publishes it (apps/inkpanel/mqtt/);
// the service's status picks the exception as a local panel's failure would.
// The Python side (inkpanel/__init__.py) converts pictures as for a local
// panel and hands over the Canvas.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <string>

#include "python/src/core.h"
#include "inkpanel/canvas.h"
#include "inkpanel/session.h"
#include "inkpanel/failure.h"
#include "inkpanel/status.h"
#ifdef INKPANEL_HAVE_MQTT
#include "inkpanel/mqtt_client.h"
#endif

namespace pyb = pybind11;

namespace inkpanel::py_mqtt {

namespace {

using inkpanel::python::PanelError;

// Both the constructor binding and the rotation setter go through here before anything is stored,
// so a bad number of degrees raises ValueError and leaves the panel's rotation as it was.
Rotation rotation_of(int degrees) {
  if (const auto r = rotation_from_degrees(degrees)) return *r;
  throw pyb::value_error("rotation is 0, 90, 180 or 270");
}

// Returns string literals, never a pointer into `mode`: the result is still used in the request
// after the GIL is released, and must not depend on the caller's string. For "auto" it is the
// empty string, which is also what sleep() passes.
const char *update_property(const std::string &mode) {
  if (mode == "auto") return "";
  if (mode == "full" || mode == "partial") return mode == "full" ? "full" : "partial";
  throw pyb::value_error("mode is \"auto\", \"full\" or \"partial\", not \"" + mode + "\"");
}

#ifdef INKPANEL_HAVE_MQTT

// The state here is what this object learnt from its own successful requests. It doesn't follow
// what other clients of the same service do, so asleep() and shown() can differ from the real
// panel.
class Remote {
 public:
  // `s` is moved into s_ first, so the checks in the body must read s_. Both may throw
  // app::Failure, which the binding's constructor turns into a PanelError.
  Remote(mqtt::Settings s, double wait_s, Rotation rotation)
      : s_(std::move(s)), wait_s_(wait_s), rotation_(rotation) {
    // What can be checked without the broker, at open as for a local panel.
    mqtt::check_panel_name(s_.name);
    // Parsed only so that a malformed URL fails at open. The result is dropped, as each request is
    // given the whole of s_.
    const mqtt::BrokerAddress a = mqtt::parse_broker_url(s_.url, s_.words);
    device_ = s_.url + " panel " + s_.name;
    (void)a;
  }

  const std::string &device() const { return device_; }
  Rotation rotation() const { return rotation_; }
  void set_rotation(Rotation r) { rotation_ = r; }
  bool closed() const { return closed_; }
  bool asleep() const { return asleep_; }
  const ShowReport &report() const { return report_; }
  double convert_us() const { return convert_us_; }
  double show_us() const { return show_us_; }
  Rotation shown_rotation() const { return shown_rotation_; }
  // The last shown picture in the rotation set now, not the one it was drawn in: the RAM image is
  // loaded into a canvas of rotation_. Before the first successful show it is a newly made canvas.
  Canvas shown() const {
    Canvas c(rotation_);
    if (shown_) c.load_ram_image(shown_->ram_image());
    return c;
  }

  // With the GIL released: the wait for the answer runs beside other threads.
  void show(const Canvas &canvas, const char *update, const std::function<void()> &check_stop) {
    check_open();
    const auto start = std::chrono::steady_clock::now();
    const std::string png = mqtt::png_of(canvas);
    const auto encoded = std::chrono::steady_clock::now();
    // Throws on failure or Ctrl-C, so the fields below change only after a good answer; otherwise
    // report, timings and shown picture still describe the previous show.
    const serve::Answer a = ask("show", png, update, check_stop);
    const auto done = std::chrono::steady_clock::now();
    // Conversion here is the PNG encoding, and show_us_ is the whole round trip to the service.
    // With the PNG ready after 3 ms and the answer at 2003 ms, convert_us_ is 3000 and show_us_
    // 2000000.
    convert_us_ = std::chrono::duration<double, std::micro>(encoded - start).count();
    show_us_ = std::chrono::duration<double, std::micro>(done - encoded).count();
    // Kept apart from rotation_, which the caller may change before asking for the report.
    shown_rotation_ = canvas.rotation();
    // An answer may come without a report; a default one then replaces the old, so the figures of
    // an earlier show aren't taken for this one's.
    report_ = a.report.value_or(ShowReport{});
    shown_ = canvas;
    asleep_ = false;
  }

  void sleep(const std::function<void()> &check_stop) {
    check_open();
    ask("sleep", "", "", check_stop);
    asleep_ = true;
  }

  // Nothing to let go of: the service keeps the panel.
  void close() { closed_ = true; }

 private:
  void check_open() const {
    if (closed_) throw PanelError(FailureKind::Failed, "the panel is closed");
  }

  // Failures arrive in two ways and leave as one type: a Failure thrown by the request keeps its
  // errno, while an answer with a status other than kOk gives a PanelError with errno 0.
  // Interrupted from check_stop is not caught here and passes on to waiting().
  serve::Answer ask(const std::string &kind, const std::string &payload, const char *update,
                    const std::function<void()> &check_stop) {
    serve::Answer a;
    try {
      a = mqtt::request(s_, kind, payload, update, wait_s_, check_stop);
    } catch (const app::Failure &f) {
      throw PanelError(inkpanel::kind_of_status(f.status()), f.what(), f.sys_errno());
    }
    if (a.status != app::kOk) throw PanelError(inkpanel::kind_of_status(a.status), a.message);
    return a;
  }

  mqtt::Settings s_;
  // Given in full to each request, so it is not a total over the object's life.
  double wait_s_;
  Rotation rotation_;
  std::string device_;
  // closed_ stops show() and sleep() only; the getters go on answering after close().
  bool closed_ = false, asleep_ = false;
  ShowReport report_;
  double convert_us_ = 0, show_us_ = 0;
  Rotation shown_rotation_ = Rotation::R0;
  // Empty until a show has succeeded.
  std::optional<Canvas> shown_;
};

// Runs `f` with the GIL released; Ctrl-C (or another signal handler that
// raises) while it waits ends the wait with the handler's exception.
struct Interrupted {};
template <typename F>
void waiting(F &&f) {
  // Owns the references PyErr_Fetch hands out until PyErr_Restore takes them back. It lies outside
  // the try block so that it outlives the unwinding.
  struct Raised {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  } raised;
  // Called from the wait without the GIL, so it takes the GIL before touching Python. The pending
  // error is fetched, which clears it, and a plain C++ exception carries the stop through the
  // request code.
  const std::function<void()> check_stop = [&raised] {
    pyb::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0) return;
    PyErr_Fetch(&raised.type, &raised.value, &raised.traceback);
    throw Interrupted{};
  };
  try {
    pyb::gil_scoped_release release;
    f(check_stop);
  } catch (const Interrupted &) {
    // Unwinding has already destroyed `release`, so the GIL is held again here, as PyErr_Restore
    // and error_already_set need.
    PyErr_Restore(raised.type, raised.value, raised.traceback);
    throw pyb::error_already_set();
  }
}

#else

// A build without libmosquitto: open(mqtt=...) says so.
class Remote {
 public:
  // Always throws, so no object of this class ever exists and it needs no other methods.
  Remote(const std::string &, double, Rotation) {
    throw PanelError(
        FailureKind::BadSetting,
        "mqtt=: this inkpanel module was built without MQTT (libmosquitto-dev, nlohmann-json3-dev)");
  }
};

#endif

}  // namespace

void bind(pyb::module_ &m) {
#ifdef INKPANEL_HAVE_MQTT
  pyb::class_<Remote>(m, "_Remote")
      .def(pyb::init([](const std::string &url, const std::string &panel, const std::string &user,
                        const std::string &password_file, const std::string &ca, double wait, int rotation) {
             // NaN needs its own test, since NaN < 0 is false.
             if (std::isnan(wait) || wait < 0)
               throw pyb::value_error("wait is a number of seconds, 0 or more, not " +
                                      pyb::repr(pyb::float_(wait)).cast<std::string>());
             mqtt::Settings s;
             s.url = url;
             s.name = panel;
             s.user = user;
             s.password_file = password_file;
             s.ca = ca;
             s.words = {"mqtt", "mqtt_user", "mqtt_password_file", "mqtt_ca", "wait=SECONDS"};
             try {
               // rotation_of() runs before the constructor, so a bad rotation is reported ahead of
               // a bad panel name or URL.
               return std::make_unique<Remote>(s, wait, rotation_of(rotation));
             } catch (const app::Failure &f) {
               throw PanelError(inkpanel::kind_of_status(f.status()), f.what());
             }
           }),
           pyb::arg("url"), pyb::arg("panel"), pyb::arg("user"), pyb::arg("password_file"), pyb::arg("ca"),
           pyb::arg("wait"), pyb::arg("rotation"))
      .def_property_readonly("backend", [](const Remote &) { return "mqtt"; })
      .def_property_readonly("device", &Remote::device)
      .def_property_readonly("open_notes", [](const Remote &) { return std::vector<std::string>{}; })
      .def_property_readonly("closed", &Remote::closed)
      .def_property_readonly("asleep", &Remote::asleep)
      .def_property(
          "rotation", [](const Remote &r) { return degrees_of(r.rotation()); },
          [](Remote &r, int d) { r.set_rotation(rotation_of(d)); })
      .def_property_readonly("size",
                             [](const Remote &r) {
                               // A quarter turn swaps the sides: R0 and R180 give (kLines,
                               // kPanelX), R90 and R270 give (kPanelX, kLines).
                               const bool turned =
                                   r.rotation() == Rotation::R90 || r.rotation() == Rotation::R270;
                               return turned ? pyb::make_tuple(Canvas::kPanelX, Canvas::kLines)
                                             : pyb::make_tuple(Canvas::kLines, Canvas::kPanelX);
                             })
      .def(
          "show_canvas",
          [](Remote &r, const Canvas &c, const std::string &mode) {
            const char *update = update_property(mode);
            // Copied while the GIL is still held: during the wait another Python thread may draw
            // on the caller's canvas.
            const Canvas copy = c;
            waiting([&](const std::function<void()> &stop) { r.show(copy, update, stop); });
          },
          pyb::arg("canvas"), pyb::arg("mode"))
      .def("sleep", [](Remote &r) { waiting([&](const std::function<void()> &stop) { r.sleep(stop); }); })
      .def("close",
           [](Remote &r) {
             r.close();
             return std::string();
           })
      .def("report",
           [](const Remote &r) {
             const ShowReport &s = r.report();
             pyb::dict d;
             d["update"] = update_name(s.done);
             d["sent"] = s.sent;
             d["woke"] = s.woke;
             d["restored"] = s.restored;
             d["window"] = pyb::make_tuple(s.x_byte_first, s.x_byte_last, s.line_first, s.line_last);
             // The box is in the coordinates of the canvas that was shown. After a show at 90
             // degrees, setting rotation to 0 doesn't change it.
             const CanvasBox box = canvas_box(s, r.shown_rotation());
             d["box"] = pyb::make_tuple(box.x, box.y, box.width, box.height);
             d["busy_ms"] = s.busy_ms;
             d["bytes"] = s.bytes;
             d["virtual_us"] = s.virtual_us;
             d["convert_us"] = r.convert_us();
             d["show_us"] = r.show_us();
             return d;
           })
      .def("shown", &Remote::shown)
      .def("virtual_picture", [](const Remote &) { return pyb::none(); })
      .def("virtual_asleep", [](const Remote &) { return pyb::none(); });
#else
  // Takes the same seven argument types as the MQTT build, so the call reaches the constructor
  // that explains what is absent.
  pyb::class_<Remote>(m, "_Remote")
      .def(pyb::init([](const std::string &, const std::string &, const std::string &, const std::string &,
                        const std::string &, double,
                        int) { return std::make_unique<Remote>("", 0, Rotation::R0); }));
#endif
}

}  // namespace inkpanel::py_mqtt
