// The module's exceptions: inkpanel.Error and the classes of the failure
// table (inkpanel/failure.h), each also derived from the built-in exception
// a Python user would catch for it, and the translation of the C++ failures
// into them.
#include <pybind11/pybind11.h>

#include <exception>
#include <initializer_list>
#include <map>
#include <string>

#include "python/src/bindings.h"
#include "util/own_file.h"

namespace py = pybind11;

namespace inkpanel::python {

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

PyObject *builtin_of(PythonBase base) {
  switch (base) {
    case PythonBase::ValueError:
      return PyExc_ValueError;
    case PythonBase::FileNotFoundError:
      return PyExc_FileNotFoundError;
    case PythonBase::PermissionError:
      return PyExc_PermissionError;
    case PythonBase::OSError:
      return PyExc_OSError;
    case PythonBase::TimeoutError:
      return PyExc_TimeoutError;
    case PythonBase::None:
      break;
  }
  return nullptr;
}

void make_exceptions(py::module_ &m) {
  const FailureInfo &failed = failure_info(FailureKind::Failed);
  g_base = new_exception(m, failed.python_class, {PyExc_Exception}, failed.python_doc);
  // Before OSError in the classes that derive from both: str() is the message.
  py::handle(g_base).attr("__str__") = py::module_::import("builtins").attr("BaseException").attr("__str__");
  g_classes[failed.python_class] = g_base;
  for (const FailureInfo &f : kFailures) {
    if (f.kind == FailureKind::None || g_classes.count(f.python_class) != 0) continue;
    PyObject *builtin = builtin_of(f.python_base);
    g_classes[f.python_class] = builtin != nullptr
                                    ? new_exception(m, f.python_class, {g_base, builtin}, f.python_doc)
                                    : new_exception(m, f.python_class, {g_base}, f.python_doc);
  }
}

PyObject *exception_for(FailureKind kind) {
  const auto it = g_classes.find(failure_info(kind).python_class);
  return it != g_classes.end() ? it->second : g_base;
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
  make_exceptions(m);
  // The failure table as Python sees it (tests): (kind's name, exit status,
  // class name) a row.
  {
    py::list rows;
    for (const FailureInfo &f : kFailures)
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
}

}  // namespace inkpanel::python
