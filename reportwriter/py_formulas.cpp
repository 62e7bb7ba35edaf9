// Formulas, print conditions and common functions of a run in Python: the module "rwfexec"
// whose object reads the run's fields, parameters and nodes, one context per executor, code
// compiled once per field.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <thread>

#include "reportwriter/py_engine.h"
#include "platform/env.h"
#include "reportwriter/py_internal.h"
#include "requests/requests.h"

namespace reportwriter {

namespace {

using py::Ref;

// The start-up script of every context. The old one set the process's locale first; today the
// engine sets the dates' category once when it starts, and numbers keep "C".
constexpr const char* kStartScript =
    "param = rwfexec.param\n"
    "nodevalue = rwfexec.nodevalue\n"
    "sdiv = rwfexec.sdiv\n"
    "getresultname = rwfexec.getresultname\n"
    "setresultname = rwfexec.setresultname\n"
    "def case(a, b, c):\n"
    "    return {True:b, False:c}[a];\n"
    "def mod(a, b):\n"
    "    return cmp(a,0)*(abs(a) % abs(b));";
constexpr const char* kContextNames[] = {"param", "nodevalue", "sdiv", "getresultname", "setresultname", "rwfexec"};

struct PyRWFExec {
  PyObject_HEAD
  tRWFExec* Exec;
};

PyObject* g_module = nullptr;
PyTypeObject* g_type = nullptr;

// Sets the routine's RuntimeError unless Python already has an error pending.
void pyRaiseException(const char* format, const char* class_name, const std::exception* e) {
  if (PyErr_Occurred() != nullptr) return;
  std::string text = core::Format(format, class_name);
  if (e != nullptr) text += std::string(" ") + e->what();
  Ref message(py::FromOem(text));
  PyErr_SetObject(PyExc_RuntimeError, message.get());
}

// Runs a routine's body; any exception becomes its RuntimeError and the failure value.
template <class Body>
PyObject* Guarded(const char* format, const char* class_name, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    pyRaiseException(format, class_name, &e);
  } catch (...) {
    pyRaiseException(format, class_name, nullptr);
  }
  return nullptr;
}

tRWFExec& ExecOf(PyObject* self) {
  tRWFExec* exec = reinterpret_cast<PyRWFExec*>(self)->Exec;
  if (exec == nullptr) core::Raise(core::EError("Печатная форма уже закрыта."));
  return *exec;
}

bool IntegerType(uint8_t type) {
  return type >= dblayer::ftShortInt && type <= dblayer::ftLongInt;
}
bool FloatType(uint8_t type) {
  return type == dblayer::ftSingle || type == dblayer::ftReal || type == dblayer::ftComp ||
         type == dblayer::ftDouble || type == dblayer::ftExtended;
}

// A database value by its type: integers as int, the reals (and totals of types 15, 16, 18) as
// float, a logical as bool, texts as str, the rest as their display text.
PyObject* ValueToPy(uint8_t type, const uint8_t* data, uint32_t len) {
  if (IntegerType(type) || FloatType(type)) {
    uint8_t raw[16] = {};
    if (dblayer::NumericConvert(data, type, raw, dblayer::ftExtended)) {
      long double x = 0;
      std::memcpy(&x, raw, 10);
      if (IntegerType(type)) return PyLong_FromLongLong(static_cast<long long>(x));
      return PyFloat_FromDouble(static_cast<double>(x));
    }
  }
  switch (type) {
    case dblayer::ftBoolean: return PyBool_FromLong(data[0] != 0);
    case dblayer::ftChar: return py::FromOem(std::string_view(reinterpret_cast<const char*>(data), data[0] != 0 ? 1 : 0));
    case dblayer::ftString: {
      const uint32_t n = len > 0 ? std::min<uint32_t>(data[0], len - 1) : 0;
      return py::FromOem(std::string_view(reinterpret_cast<const char*>(data) + 1, n));
    }
    case dblayer::ftAsciz:
    case dblayer::ftMemo:
      return py::FromOem(std::string_view(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), len)));
    default: break;
  }
  return py::FromOem(dblayer::ValueToText(type, data, dblayer::DefaultDisplayWidth(type), 0));
}

PyObject* RecordFieldToPy(dblayer::tIARecord& rec, int n) {
  const uint8_t type = rec.FieldType(n);
  const uint32_t len = rec.FieldLen(n);
  std::vector<uint8_t> buf(std::max<uint32_t>(len, 16) + 16, 0);
  rec.GetField(n, buf.data());
  return ValueToPy(type, buf.data(), len);
}

PyObject* FormulaValueToPy(const tFormulaValue& v) {
  switch (v.Type) {
    case tFormulaValue::kNumber:
      if (v.Integer) return PyLong_FromLongLong(static_cast<long long>(v.Number));
      return PyFloat_FromDouble(static_cast<double>(v.Number));
    case tFormulaValue::kText:
    case tFormulaValue::kOther: return py::FromOem(v.Text);
    case tFormulaValue::kNull: break;
  }
  Py_RETURN_NONE;
}

// An int past 64 bits. A double takes it up to about 1e308, the field's long double much
// further: its hexadecimal digits (never limited in number, unlike the decimal ones) are read
// as one. Past that Python's OverflowError stays pending and is the formula's error, never a
// number the formula did not give.
long double LongBeyond64Bits(PyObject* o) {
  const double x = PyLong_AsDouble(o);
  if (PyErr_Occurred() == nullptr) return x;
  PyErr_Clear();
  Ref digits(PyObject_CallMethod(o, "__format__", "s", "x"));
  PyErr_Clear();
  std::string text = digits ? py::ToOem(digits.get()) : std::string();
  text.insert(!text.empty() && text[0] == '-' ? 1 : 0, "0x");
  errno = 0;
  char* end = nullptr;
  const long double wide = std::strtold(text.c_str(), &end);
  if (!digits || errno == ERANGE || *end != '\0') {
    PyLong_AsDouble(o);  // sets the OverflowError again
    return 0;
  }
  return wide;
}

tFormulaValue PyToFormulaValue(PyObject* o) {
  tFormulaValue v;
  if (o == Py_None) return v;
  if (PyBool_Check(o) || PyLong_Check(o)) {
    v.Type = tFormulaValue::kNumber;
    v.Integer = true;
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow != 0) {
      v.Integer = false;
      v.Number = LongBeyond64Bits(o);
    } else {
      v.Number = static_cast<long double>(x);
    }
    v.Truth = v.Number != 0;
    return v;
  }
  if (PyFloat_Check(o)) {
    v.Type = tFormulaValue::kNumber;
    v.Number = PyFloat_AS_DOUBLE(o);
    v.Truth = v.Number != 0;
    return v;
  }
  if (PyUnicode_Check(o) || PyBytes_Check(o)) {
    v.Type = tFormulaValue::kText;
    v.Text = py::ToOem(o);
    v.Truth = !v.Text.empty();
    return v;
  }
  v.Type = tFormulaValue::kOther;
  v.Text = py::ObjectText(o);
  const int truth = PyObject_IsTrue(o);
  if (truth < 0) PyErr_Clear();
  v.Truth = truth > 0;
  return v;
}

PyObject* FieldStateToPy(const tFFElDS& f) {
  if (f.Kind == tFFElDS::kCalc) {
    // A formula not yet computed reads as 0.
    if (f.CalcValue.Type == tFormulaValue::kNull) return PyLong_FromLong(0);
    return FormulaValueToPy(f.CalcValue);
  }
  if (!f.ValueBuf.empty() && f.Kind == tFFElDS::kTotal && f.ValueType == dblayer::ftComp &&
      static_cast<const tRFGroupTotal*>(f.Field)->TotalKind == kTotSum) {
    // A sum of whole numbers stays a whole number (an int), as when it had 32 bits.
    int64_t sum = 0;
    std::memcpy(&sum, f.ValueBuf.data(), 8);
    return PyLong_FromLongLong(sum);
  }
  if (!f.ValueBuf.empty()) return ValueToPy(f.ValueType, f.ValueBuf.data(), f.ValueLen);
  if (f.CalcValue.Type != tFormulaValue::kNull) return FormulaValueToPy(f.CalcValue);
  return py::FromOem(f.ValueText);
}

std::string ArgText(PyObject* o) {
  if (!PyUnicode_Check(o) && !PyBytes_Check(o)) core::Raise(core::EError("аргумент неверный или не задан."));
  return py::ToOem(o);
}

PyObject* Param(PyObject* self, PyObject* arg) {
  return Guarded("%s.Param:", "tPyRWFExec", [&]() -> PyObject* {
    tRWFExec& exec = ExecOf(self);
    const std::string name = py::ObjectText(arg);
    if (tFFElDS* field = exec.FindFieldState(name)) return FieldStateToPy(*field);
    dblayer::tMemRecord* params = exec.Form()->Nodes()->Params();
    if (params != nullptr) {
      const int n = params->FieldFromName(name.substr(0, 255));
      if (n > 0) return RecordFieldToPy(*params, n);
    }
    core::Raise(core::Exception("Отсутствует параметр(поле) отчета с именем \"" + name + "\"."));
  });
}

PyObject* NodeValue(PyObject* self, PyObject* args) {
  return Guarded("%s.NodeValue:", "tPyRWFExec", [&]() -> PyObject* {
    tRWFExec& exec = ExecOf(self);
    PyObject *a = nullptr, *b = nullptr;
    if (!PyArg_UnpackTuple(args, "nodevalue", 2, 2, &a, &b)) {
      PyErr_Clear();
      core::Raise(core::EError("аргумент неверный или не задан."));
    }
    const std::string node = ArgText(a), field = ArgText(b);
    tFDItemDS* state = exec.FindNodeState(node);
    if (state == nullptr) core::Raise(core::Exception("Отсутствует узел отчета с именем \"" + node + "\"."));
    const auto missing = [&]() {
      core::Raise(core::Exception("Отсутствует поле \"" + field + "\" узла отчета \"" + node + "\"."));
    };
    if (state->Record == nullptr) missing();
    const int n = state->Record->FieldFromName(field);
    if (n <= 0) missing();
    // A field the session may not see is no field of the node for a formula.
    dblayer::TSubSchema* table = state->Node->Table();
    if (table != nullptr && requests::SecretField(table, n)) missing();
    return RecordFieldToPy(*state->Record, n);
  });
}

// The user's break while a formula runs ---------------------------------------------------------
//
// A formula that loops for ever never comes back to the run, which asks for the user's cancel
// only between lines. So while a formula runs, a watch thread looks in on it by the clock: once
// one evaluation has lasted a whole step, it queues a pending call of the interpreter and takes
// the interpreter's lock for a moment (the formula's thread hands it over at its next loop or
// call, as Python does for any thread, and on taking it back sees the call). The call runs on
// the formula's thread between two instructions and asks the run's progress window, which reads
// the keys waiting (Esc, its button), as between lines. On a cancel it raises KeyboardInterrupt,
// which ends the formula; the run then ends as the user's interrupt. The loop itself pays
// nothing: no trace and no check runs between the watch's visits. Python runs pending calls on
// the thread that started it only, which is the thread every run of this program evaluates on.

// How long one evaluation runs before the watch first asks, and again between its asks (on the
// Env's clock); the window itself reads the keys at most every kProgressUpdateMillis.
constexpr uint32_t kBreakPollMillis = 100;
// The watch's sleep: short, so that a run's end does not wait long for it.
constexpr uint32_t kBreakStepMillis = 10;

// One outermost evaluation of the formula thread (nested ones, sdiv's texts, share it).
struct tEvaluation {
  tRWFExec* Exec = nullptr;
  bool Cancelled = false;
  std::exception_ptr Failure;  // what asking the window raised: the run's to see
};
thread_local tEvaluation* t_evaluation = nullptr;
// A call is in the interpreter's queue: the watch queues no second one.
std::atomic<bool> g_call_queued{false};

// The pending call: asks the window for the evaluation running on this thread, if any (one
// queued as a formula ended may run in a later one, or in none).
int BreakCall(void*) {
  g_call_queued = false;
  tEvaluation* ev = t_evaluation;
  if (ev == nullptr) return 0;
  if (!ev->Cancelled) {
    try {
      ev->Cancelled = ev->Exec->UserCancelled();
    } catch (...) {
      ev->Failure = std::current_exception();
      ev->Cancelled = true;
    }
  }
  if (!ev->Cancelled) return 0;
  PyErr_SetNone(PyExc_KeyboardInterrupt);
  return -1;
}

class tBreakWatch {
 public:
  tBreakWatch() = default;
  ~tBreakWatch() { Stop(); }
  tBreakWatch(const tBreakWatch&) = delete;
  tBreakWatch& operator=(const tBreakWatch&) = delete;

  // On the formula's thread, around the outermost evaluation.
  void Begin() {
    running_.fetch_add(1, std::memory_order_release);  // odd: an evaluation runs
    if (!thread_.joinable() && !failed_) {
      env_ = &platform::GetEnv();
      stop_ = false;
      try {
        thread_ = std::thread([this] { Loop(); });
      } catch (const std::system_error&) {
        failed_ = true;  // no thread to be had: formulas run unwatched
      }
    }
  }
  void End() { running_.fetch_add(1, std::memory_order_release); }

  // Ends the watch thread. The caller may hold the interpreter's lock: it lets go of it while
  // it waits, so that a watch waiting for the lock gets it, sees the stop and ends.
  void Stop() noexcept {
    if (!thread_.joinable()) return;
    stop_ = true;
    PyThreadState* saved = PyGILState_Check() != 0 ? PyEval_SaveThread() : nullptr;
    thread_.join();
    if (saved != nullptr) PyEval_RestoreThread(saved);
  }

 private:
  void Loop() {
    uint64_t seen = 0;
    uint32_t slept = 0;
    while (!stop_) {
      env_->SleepMillis(kBreakStepMillis);
      slept += kBreakStepMillis;
      if (slept < kBreakPollMillis) continue;
      slept = 0;
      const uint64_t now = running_.load(std::memory_order_acquire);
      const bool same = now == seen;
      seen = now;
      // Only an evaluation that has lasted a whole step: short formulas never see the watch.
      if ((now & 1) == 0 || !same || stop_ || g_call_queued.exchange(true)) continue;
      if (Py_AddPendingCall(&BreakCall, nullptr) != 0) g_call_queued = false;
      // The formula's thread gives the lock up at its next check and, taking it back, finds
      // the call.
      const PyGILState_STATE state = PyGILState_Ensure();
      PyGILState_Release(state);
    }
  }

  platform::Env* env_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> running_{0};
  bool failed_ = false;
};

// Brackets an evaluation; only the outermost of the thread is watched.
class tWatchedEvaluation {
 public:
  tWatchedEvaluation(tBreakWatch& watch, tRWFExec& exec) {
    if (t_evaluation != nullptr) return;
    watch_ = &watch;
    ev_.Exec = &exec;
    t_evaluation = &ev_;
    watch.Begin();
  }
  ~tWatchedEvaluation() { Finish(); }
  // After the evaluation: the watch's break (or what asking the window raised) ends it, even
  // when the formula caught the KeyboardInterrupt and went on. Nothing for a nested one.
  void Check() {
    Finish();
    if (ev_.Failure) {
      PyErr_Clear();
      std::rethrow_exception(ev_.Failure);
    }
    if (ev_.Cancelled) {
      PyErr_Clear();
      core::Raise(core::EUserInterrupt());
    }
  }

 private:
  void Finish() {
    if (watch_ == nullptr || t_evaluation != &ev_) return;
    t_evaluation = nullptr;
    watch_->End();
  }
  tBreakWatch* watch_ = nullptr;
  tEvaluation ev_;
};

// Whether the thread's evaluation was broken off (sdiv's quiet text must not swallow it).
bool BreakPending() { return t_evaluation != nullptr && t_evaluation->Cancelled; }

PyObject* EvalText(tRWFExec& exec, const std::string& text);
// The value, or none with no Python error left pending.
PyObject* EvalQuietly(tRWFExec& exec, const std::string& text);

PyObject* SDiv(PyObject* self, PyObject* args) {
  return Guarded("%s.SDiv:", "tPyRWFExec", [&]() -> PyObject* {
    tRWFExec& exec = ExecOf(self);
    PyObject *a = nullptr, *b = nullptr;
    if (!PyArg_UnpackTuple(args, "sdiv", 2, 2, &a, &b)) {
      PyErr_Clear();
      core::Raise(core::EError("аргумент неверный или не задан."));
    }
    const std::string main = ArgText(a), fallback = ArgText(b);
    // The main expression's failure is expected: it never becomes an exception, so nothing of
    // it reaches the log.
    if (PyObject* value = EvalQuietly(exec, main)) return value;
    if (BreakPending()) {
      PyErr_SetNone(PyExc_KeyboardInterrupt);
      return nullptr;
    }
    return EvalText(exec, fallback);
  });
}

PyObject* GetResultName(PyObject* self, PyObject*) {
  return Guarded("%s.getresultname:", "TPythonEngine", [&]() -> PyObject* {
    tRWFExec& exec = ExecOf(self);
    return py::FromOem(exec.ResultName.empty() ? exec.GetDefaultResultName() : exec.ResultName);
  });
}

// A bare file name only: no folder, no parent, no drive; anything else keeps the default.
bool BareFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
         name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

PyObject* SetResultName(PyObject* self, PyObject* args) {
  return Guarded("%s.setresultname:", "TPythonEngine", [&]() -> PyObject* {
    tRWFExec& exec = ExecOf(self);
    PyObject* a = nullptr;
    if (!PyArg_UnpackTuple(args, "setresultname", 1, 1, &a) || !PyUnicode_Check(a)) {
      PyErr_Clear();
      core::Raise(core::EError("Неверный формат вызова. Ожидалось (str)"));
    }
    const std::string name = py::ToOem(a);
    if (BareFileName(name))
      exec.ResultName = name;
    else
      core::LogPrintLn("Имя результата отчета отклонено (допускается только имя файла): " + name);
    Py_RETURN_NONE;
  });
}

PyMethodDef g_methods[] = {
    {"param", Param, METH_O, nullptr},
    {"nodevalue", NodeValue, METH_VARARGS, nullptr},
    {"sdiv", SDiv, METH_VARARGS, nullptr},
    {"getresultname", GetResultName, METH_NOARGS, "getresultname() -> resultname"},
    {"setresultname", SetResultName, METH_VARARGS, "setresultname(newresultname) -> None"},
    {nullptr, nullptr, 0, nullptr},
};
PyType_Slot g_slots[] = {{Py_tp_methods, g_methods}, {0, nullptr}};
PyType_Spec g_spec = {"rwfexec.tRWFExec", sizeof(PyRWFExec), 0, Py_TPFLAGS_DEFAULT, g_slots};
PyModuleDef g_module_def = {PyModuleDef_HEAD_INIT, "rwfexec", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

void RegisterRWFExec() {
  if (g_module != nullptr) return;
  py::EnsureRuntime();
  Ref module(PyModule_Create(&g_module_def));
  if (!module) py::RaiseError("RegisterRWFExec");
  Ref type(PyType_FromSpec(&g_spec));
  if (!type) py::RaiseError("RegisterRWFExec");
  if (PyModule_AddObjectRef(module.get(), "tRWFExec", type.get()) != 0) py::RaiseError("RegisterRWFExec");
  PyDict_SetItemString(PyImport_GetModuleDict(), "rwfexec", module.get());
  g_type = reinterpret_cast<PyTypeObject*>(type.release());
  g_module = module.release();
}

class tPyCode : public tFormulaCode {
 public:
  explicit tPyCode(Ref code) : Code(std::move(code)) {}
  Ref Code;
};

class tPyFormulaEngine;

struct tContext {
  Ref Dict;  // globals and locals
  PyRWFExec* Instance = nullptr;
};

class tPyFormulaEngine : public tFormulaEngine {
 public:
  ~tPyFormulaEngine() override {
    while (!contexts_.empty()) Release(*contexts_.begin()->first);
  }

  tContext& GetCalcCtx(tRWFExec& exec) {
    auto it = contexts_.find(&exec);
    if (it != contexts_.end()) return it->second;
    RegisterRWFExec();
    tContext ctx;
    ctx.Dict = py::NewContextDict();
    ctx.Instance = PyObject_New(PyRWFExec, g_type);
    if (ctx.Instance == nullptr) py::RaiseError("GetCalcCtx");
    ctx.Instance->Exec = &exec;
    tContext& kept = contexts_.emplace(&exec, std::move(ctx)).first->second;
    if (PyDict_SetItemString(kept.Dict.get(), "rwfexec", reinterpret_cast<PyObject*>(kept.Instance)) != 0)
      py::RaiseError("GetCalcCtx");
    Exec(exec, kept, kStartScript);
    const std::string& common = exec.Form() != nullptr ? exec.Form()->CommonFuncs : std::string();
    if (!common.empty()) {
      try {
        Exec(exec, kept, common);
      } catch (const core::EUserInterrupt&) {
        throw;
      } catch (core::Exception& e) {
        e.SetMessage("Ошибка в тексте общих функций формы:\r\n" + e.Message());
        throw;
      }
    }
    return kept;
  }

  void Start(tRWFExec& exec, std::string_view) override { GetCalcCtx(exec); }

  std::unique_ptr<tFormulaCode> Compile(tRWFExec& exec, std::string_view text) override {
    GetCalcCtx(exec);
    return std::make_unique<tPyCode>(py::Compile(text, "eval"));
  }

  tFormulaValue Run(tRWFExec& exec, tFormulaCode& code) override {
    tContext& ctx = GetCalcCtx(exec);
    tWatchedEvaluation watched(watch_, exec);
    Ref result(PyEval_EvalCode(static_cast<tPyCode&>(code).Code.get(), ctx.Dict.get(), ctx.Dict.get()));
    watched.Check();
    if (!result) py::RaiseError("EvalCode");
    tFormulaValue v = PyToFormulaValue(result.get());
    if (PyErr_Occurred() != nullptr) py::RaiseError("EvalCode");
    return v;
  }

  PyObject* Eval(tRWFExec& exec, const std::string& text) {
    tContext& ctx = GetCalcCtx(exec);
    Ref code = py::Compile(text, "eval");
    tWatchedEvaluation watched(watch_, exec);
    Ref result(PyEval_EvalCode(code.get(), ctx.Dict.get(), ctx.Dict.get()));
    watched.Check();
    if (!result) py::RaiseError("EvalString");
    return result.release();
  }

  PyObject* EvalQuietly(tRWFExec& exec, const std::string& text) {
    tContext& ctx = GetCalcCtx(exec);
    Ref source(py::FromOem(text));
    Ref code(source ? PyObject_CallMethod(py::CompatModule(), "rwf_compile", "Os", source.get(), "eval") : nullptr);
    tWatchedEvaluation watched(watch_, exec);
    Ref result(code ? PyEval_EvalCode(code.get(), ctx.Dict.get(), ctx.Dict.get()) : nullptr);
    watched.Check();
    if (!result) PyErr_Clear();
    return result.release();
  }

  void Release(tRWFExec& exec) noexcept override {
    auto it = contexts_.find(&exec);
    if (it == contexts_.end()) return;
    tContext& ctx = it->second;
    if (ctx.Instance != nullptr) {
      ctx.Instance->Exec = nullptr;
      Py_DECREF(reinterpret_cast<PyObject*>(ctx.Instance));
    }
    // Each name goes on its own: one a formula removed does not keep the others.
    for (const char* name : kContextNames)
      if (PyDict_DelItemString(ctx.Dict.get(), name) != 0) PyErr_Clear();
    PyDict_Clear(ctx.Dict.get());
    contexts_.erase(it);
    // The last executor gone: so is the watch (the next run starts it again).
    if (contexts_.empty()) watch_.Stop();
  }

 private:
  void Exec(tRWFExec& exec, tContext& ctx, std::string_view text) {
    Ref code = py::Compile(text, "exec");
    tWatchedEvaluation watched(watch_, exec);
    Ref result(PyEval_EvalCode(code.get(), ctx.Dict.get(), ctx.Dict.get()));
    watched.Check();
    if (!result) py::RaiseError("ExecString");
  }

  std::map<tRWFExec*, tContext> contexts_;
  tBreakWatch watch_;
};

PyObject* EvalText(tRWFExec& exec, const std::string& text) {
  auto* engine = dynamic_cast<tPyFormulaEngine*>(&exec.Engine());
  if (engine == nullptr) core::Raise(core::EError("Формулы отчета не поддерживаются."));
  return engine->Eval(exec, text);
}

PyObject* EvalQuietly(tRWFExec& exec, const std::string& text) {
  auto* engine = dynamic_cast<tPyFormulaEngine*>(&exec.Engine());
  if (engine == nullptr) core::Raise(core::EError("Формулы отчета не поддерживаются."));
  return engine->EvalQuietly(exec, text);
}

}  // namespace

std::shared_ptr<tFormulaEngine> CreatePythonFormulaEngine() { return std::make_shared<tPyFormulaEngine>(); }

}  // namespace reportwriter
