// inkpanel._inkpanel: the C++ side of the Python module (python/inkpanel/ is
// the Python side that users import). Panels, canvases and the exceptions,
// one file a subject (bindings.h); here the module and its constants.
//
// Every call that can wait for the panel (open with its lock, show, sleep,
// close) copies what it needs out of Python objects first and then releases
// the GIL, so other Python threads run while the panel refreshes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/src/bindings.h"

namespace py = pybind11;

namespace inkpanel::py_mqtt {
void bind(pybind11::module_ &m);  // remote.cpp: a panel on an MQTT broker (open(mqtt=...))
}  // namespace inkpanel::py_mqtt
using inkpanel::Canvas;

PYBIND11_MODULE(_inkpanel, m) {
  m.doc() = "C++ side of the inkpanel module: import inkpanel instead.";

  inkpanel::python::bind_errors(m);

  m.attr("BLACK") = 0;
  m.attr("WHITE") = 1;
  m.attr("WIDTH") = Canvas::kLines;
  m.attr("HEIGHT") = Canvas::kPanelX;
  m.attr("RAM_IMAGE_BYTES") = Canvas::kImageBytes;
  // show()'s modes, for the Python side's check (inkpanel/__init__.py).
  m.attr("_UPDATE_MODES") = py::tuple(py::cast(inkpanel::python::update_names()));

  inkpanel::python::bind_canvas(m);
  // _Reducer before _Panel, whose show_reduced takes one: its signature then
  // names the Python class.
  inkpanel::python::bind_pictures(m);
  inkpanel::python::bind_panel(m);
  inkpanel::py_text::bind(m);
  inkpanel::py_mqtt::bind(m);
}
