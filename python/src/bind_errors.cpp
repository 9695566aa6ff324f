// The module's exceptions: inkpanel.Error and a class for each kind of
// failure, each also derived from the built-in exception a Python user would
// catch for it, and the translation of the C++ failures into them.
#include <pybind11/pybind11.h>

#include <exception>
#include <initializer_list>
#include <string>

#include "python/src/bindings.h"
#include "util/own_file.h"

namespace py = pybind11;

namespace inkpanel::python {

namespace {

// Exception classes, created once at import. Each also derives from the
// built-in exception a Python user would catch for it.
struct Exceptions {
  PyObject *base = nullptr, *setting = nullptr, *no_device = nullptr, *permission = nullptr,
           *line_busy = nullptr, *busy_timeout = nullptr, *locked = nullptr, *transfer = nullptr;
};
Exceptions g_exc;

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

PyObject *exception_for(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Setting:
      return g_exc.setting;
    case ErrorKind::NoDevice:
      return g_exc.no_device;
    case ErrorKind::Permission:
      return g_exc.permission;
    case ErrorKind::LineBusy:
      return g_exc.line_busy;
    case ErrorKind::BusyTimeout:
      return g_exc.busy_timeout;
    case ErrorKind::Locked:
      return g_exc.locked;
    case ErrorKind::Transfer:
      return g_exc.transfer;
    case ErrorKind::Failed:
      break;
  }
  return g_exc.base;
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

}  // namespace

void bind_errors(py::module_ &m) {
  g_exc.base = new_exception(m, "Error", {PyExc_Exception}, "Any failure of the panel or its back end.");
  // Before OSError in the classes that derive from both: str() is the message.
  py::handle(g_exc.base).attr("__str__") =
      py::module_::import("builtins").attr("BaseException").attr("__str__");
  g_exc.setting = new_exception(m, "SettingError", {g_exc.base, PyExc_ValueError},
                                "A setting (pins, device path, environment) that cannot be used.");
  g_exc.no_device =
      new_exception(m, "NoDeviceError", {g_exc.base, PyExc_FileNotFoundError},
                    "The panel's device is missing: SPI not enabled, no GPIO chip, no virtual folder.");
  g_exc.permission = new_exception(m, "DevicePermissionError", {g_exc.base, PyExc_PermissionError},
                                   "The device exists but this user may not open it (groups spi, gpio).");
  g_exc.line_busy = new_exception(m, "LineBusyError", {g_exc.base, PyExc_OSError},
                                  "A GPIO line of the panel is held by another program.");
  g_exc.busy_timeout = new_exception(m, "BusyTimeoutError", {g_exc.base, PyExc_TimeoutError},
                                     "The panel did not become ready: BUSY stayed high.");
  g_exc.locked = new_exception(m, "PanelLockedError", {g_exc.base},
                               "Another process holds the panel and did not let go in time.");
  g_exc.transfer = new_exception(m, "TransferError", {g_exc.base, PyExc_OSError},
                                 "A transfer to the panel failed on an open device.");
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const PanelError &e) {
      set_error(exception_for(e.kind()), e.what(), e.sys_errno());
    } catch (const inkpanel::imaging::Error &e) {
      PyErr_SetString(PyExc_ValueError, inkpanel::files::printable(e.what(), true).c_str());
    }
  });
}

}  // namespace inkpanel::python
