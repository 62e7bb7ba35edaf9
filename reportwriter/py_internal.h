// The bridge's own: what its files share of the Python C interface. Only the bridge's sources
// include this header (and with it Python's).
#ifndef REPORTWRITER_PY_INTERNAL_H_
#define REPORTWRITER_PY_INTERNAL_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>

#include "platform/lazy_library.h"

// The runtime is loaded when the first formula needs it, not at the program's start: its
// functions are the build's entries (python.symbols), its few data objects are looked up.
extern "C" __attribute__((visibility("hidden"))) const platform::tLazyLibrary vt_lazy_python_library;
#undef Py_None
#define Py_None (::reportwriter::py::RuntimeNone())
#define PyBool_Type (*::reportwriter::py::RuntimeType(::reportwriter::py::kBoolType))
#define PyFloat_Type (*::reportwriter::py::RuntimeType(::reportwriter::py::kFloatType))
#define PyExc_RuntimeError (::reportwriter::py::RuntimeException(::reportwriter::py::kRuntimeError))
#define PyExc_SyntaxError (::reportwriter::py::RuntimeException(::reportwriter::py::kSyntaxError))
#define PyExc_KeyboardInterrupt (::reportwriter::py::RuntimeException(::reportwriter::py::kKeyboardInterrupt))

namespace reportwriter::py {

enum tRuntimeType { kBoolType, kFloatType };
enum tRuntimeException { kRuntimeError, kSyntaxError, kKeyboardInterrupt };
// The runtime's None, types and exception classes (the runtime is loaded by then).
PyObject* RuntimeNone();
PyTypeObject* RuntimeType(tRuntimeType which);
PyObject* RuntimeException(tRuntimeException which);

extern const char* const kCompatSource;

// An owned reference.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* o) : o_(o) {}
  ~Ref() { Py_XDECREF(o_); }
  Ref(Ref&& r) noexcept : o_(r.o_) { r.o_ = nullptr; }
  Ref& operator=(Ref&& r) noexcept {
    if (this != &r) {
      Py_XDECREF(o_);
      o_ = r.o_;
      r.o_ = nullptr;
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  PyObject* get() const { return o_; }
  PyObject* release() {
    PyObject* o = o_;
    o_ = nullptr;
    return o;
  }
  explicit operator bool() const { return o_ != nullptr; }

 private:
  PyObject* o_ = nullptr;
};

// Starts the runtime through the engine events when it does not run yet.
void EnsureRuntime();
// The module "rwfcompat" (made on first need).
PyObject* CompatModule();
// CP866 text as Python text, and back (characters CP866 lacks become "?").
PyObject* FromOem(std::string_view text);
std::string ToOem(PyObject* text);
// The text of any object (str()), in CP866; empty when that fails.
std::string ObjectText(PyObject* o);
// Raises the pending Python error as EPythonError (or its syntax form); `what` names the step
// when no error is pending. A KeyboardInterrupt is the user's break: EUserInterrupt.
[[noreturn]] void RaiseError(const char* what);
// Compiles a Python 2 text (CP866) in the mode "eval" or "exec"; raises the syntax error.
Ref Compile(std::string_view text, const char* mode);
// A new dictionary of the context's globals: a copy of the main module's, the compatible
// built-ins, `rwfexec` bound to `instance` when given.
Ref NewContextDict();

}  // namespace reportwriter::py

#endif  // REPORTWRITER_PY_INTERNAL_H_
