// The embedded runtime: made once on demand, started isolated from the user's environment and
// folders, never finalised; Python errors turned into the system's exceptions.
#include "reportwriter/py_engine.h"

#include <clocale>
#include <vector>

#include "reportwriter/py_internal.h"

namespace reportwriter {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// LoadDll reads this to choose Python's allocator; a build without the sanitizer skips that step
// altogether.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// The engine of the whole process, null until the first need; pyCreateEngine sets it and
// ExchangePythonEngine swaps it.
TPythonEngine* g_engine = nullptr;
// An owned reference kept for the rest of the process. CompatModule sets it as its last step, so a
// build that failed is tried again on the next call.
PyObject* g_compat = nullptr;
// A static inside a function is built at its first use, so the hook may be set at any point of the
// program's start.
tCompileHook& CompileHook() {
  static tCompileHook hook;
  return hook;
}

// Python's stdout and stderr go to the program log, a line at a time.
PyObject* LogLine(PyObject*, PyObject* arg) {
  core::LogPrintLn("Python: " + py::ToOem(arg));
  Py_RETURN_NONE;
}
// The function object made from this keeps a pointer to it, so it must live as long as the
// runtime.
PyMethodDef g_log_def = {"_rwflog", LogLine, METH_O, nullptr};

// Blanks and line ends at the end are dropped first, then a "\r" goes before each "\n" that lacks
// one: "a\nb\r\n" becomes "a\r\nb".
std::string LfToCrLf(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// Failures in here end as text in the result, so that the error being reported is not replaced by
// one from its own traceback.
std::string FormatTraceBack(PyObject* tb) {
  try {
    py::Ref mod(PyImport_ImportModule("traceback"));
    if (!mod) core::Raise(core::EError(core::Format("Ошибка при выполнении скрипта. Id: %d.", 1)));
    py::Ref list(PyObject_CallMethod(mod.get(), "format_tb", "O", tb));
    if (!list) core::Raise(core::EError(core::Format("Ошибка при выполнении скрипта. Id: %d.", 3)));
    py::Ref empty(PyUnicode_FromString(""));
    py::Ref joined(PyUnicode_Join(empty.get(), list.get()));
    if (!joined) core::Raise(core::EError(core::Format("Ошибка при выполнении скрипта. Id: %d.", 4)));
    return LfToCrLf(py::ToOem(joined.get()));
  } catch (const core::EError& e) {
    // The failed call may have left a Python error set, which would disturb the next call into the
    // runtime.
    PyErr_Clear();
    return core::Format("Описание стека вызовов получить не удалось: %s\r\n", e.what());
  }
}

// An attribute's text, or `fallback` when it is missing or None.
std::string AttrText(PyObject* o, const char* name, const char* fallback) {
  py::Ref a(PyObject_GetAttrString(o, name));
  if (!a || a.get() == Py_None) {
    PyErr_Clear();
    return fallback;
  }
  return py::ObjectText(a.get());
}
// The bytes are compared unsigned: letters of the code page from 0x80 up would be negative as a
// signed char and be cut off as blanks.
std::string Trimmed(std::string s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  return s.substr(i);
}
// A missing attribute or one that is no integer gives 0, with the Python error cleared.
long AttrLong(PyObject* o, const char* name) {
  py::Ref a(PyObject_GetAttrString(o, name));
  if (!a || !PyLong_Check(a.get())) {
    PyErr_Clear();
    return 0;
  }
  return PyLong_AsLong(a.get());
}

}  // namespace

// The steps depend on their order: the library is bound before the first call into it, the
// allocator is chosen before the configuration, and sys.path is cut once the interpreter runs. The
// settings are read from the engine's fields, so they must be set before this call.
void TPythonEngine::LoadDll() {
  // The runtime's library is loaded here, on the first formula's need.
  if (std::string why; !platform::BindLazyLibrary(vt_lazy_python_library, &why))
    core::RaiseLogged(core::Format("Ошибка при загрузке DLL \"%s\": %s", vt_lazy_python_library.soname, why.c_str()));
  // A runtime that is already running is taken over as it is; none of the settings below are
  // applied to it.
  if (loaded_ || Py_IsInitialized()) {
    loaded_ = true;
    return;
  }
  // Python takes its allocator during preinitialisation, which has to come before
  // Py_InitializeFromConfig.
  if constexpr (kAddressSanitizer) {
    // Every object from malloc: the leak check never reads the arenas Python maps for its small
    // objects, so what the runtime keeps for the process only through them (interned names,
    // imported modules' code) would read as lost, and an object the bridge really left behind
    // would hide among those reports.
    PyPreConfig pre;
    PyPreConfig_InitIsolatedConfig(&pre);
    pre.use_environment = IgnoreEnvironment ? 0 : 1;
    pre.allocator = PYMEM_ALLOCATOR_MALLOC;
    PyStatus pre_status = Py_PreInitialize(&pre);
    if (PyStatus_Exception(pre_status))
      core::RaiseLogged(core::Format("Ошибка %d при загрузке DLL \"%s\"", pre_status.exitcode, "libpython3"));
  }
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  config.site_import = NoSite ? 0 : 1;
  config.use_environment = IgnoreEnvironment ? 0 : 1;
  config.install_signal_handlers = InstallSignalHandlers ? 1 : 0;
  // This keeps the current folder or a script's folder from being put at the front of sys.path.
  config.safe_path = SafePath ? 1 : 0;
  config.user_site_directory = 0;
  // The program's own command line is not to be read as options of Python.
  config.parse_argv = 0;
  config.buffered_stdio = 0;
  PyStatus status = Py_InitializeFromConfig(&config);
  // The configuration is released before the status is looked at, so the failing path frees it
  // too.
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status))
    core::RaiseLogged(core::Format("Ошибка %d при загрузке DLL \"%s\"", status.exitcode, "libpython3"));
  // With a prefix of "/usr" the entry "/usr/lib/python3" stays, while "" and "/home/x" go.
  if (StdlibOnly) {
    // Nothing but the runtime's own library folders: no "" or folder of a script.
    PyRun_SimpleString(
        "import sys\n"
        "sys.path[:] = [p for p in sys.path if p and p.startswith((sys.prefix, sys.base_prefix, sys.exec_prefix))]\n");
  }
  // Dates and times only: a name the machine lacks leaves the category as it is.
  if (!TimeLocale.empty()) std::setlocale(LC_TIME, TimeLocale.c_str());
  // Set last, so that a failure above leaves the engine marked as not loaded.
  loaded_ = true;
}

TPythonEngine* PythonEngine() { return g_engine; }

// Neither engine is deleted here: the caller gets the old one back and has to keep or free it.
TPythonEngine* ExchangePythonEngine(TPythonEngine* engine) {
  TPythonEngine* old = g_engine;
  g_engine = engine;
  return old;
}

// The default settings, applied when the prepare event reaches this handler; LoadDll reads them,
// so the event is sent before it.
void hnd_PreparePythonEngine(core::tEventCall& call) {
  auto* engine = static_cast<TPythonEngine*>(call.Data);
  engine->NoSite = true;
  engine->IgnoreEnvironment = true;
  engine->InstallSignalHandlers = false;
  engine->SafePath = true;
  engine->StdlibOnly = true;
}

// The event's data is the address of the engine pointer. If it is already filled when this handler
// runs, that engine is kept and nothing is built.
void hnd_CreatePythonEngine(core::tEventCall& call) {
  auto** var = static_cast<TPythonEngine**>(call.Data);
  if (*var != nullptr) return;
  // The unique_ptr frees the engine when preparing or loading raises; the caller's pointer is
  // filled after both have succeeded.
  std::unique_ptr<TPythonEngine> engine(new (std::nothrow) TPythonEngine);
  if (!engine) core::Raise(core::EError("Не удалось построить экземпляр интерпретатора Python."));
  core::SendEventEx(core::GetAppEventList(), kEvPreparePythonEngine, engine.get(),
                    core::Proc2EventHandler(&hnd_PreparePythonEngine));
  engine->LoadDll();
  *var = engine.release();
}

// The global is set after the event has ended without an exception, so a failed attempt leaves it
// null and the next need starts over.
void pyCreateEngine() {
  if (g_engine != nullptr) return;
  TPythonEngine* engine = nullptr;
  try {
    core::SendEventEx(core::GetAppEventList(), kEvCreatePythonEngine, &engine,
                      core::Proc2EventHandler(&hnd_CreatePythonEngine));
  } catch (...) {
    // A handler may have filled the pointer before a later one raised; deleting null is harmless.
    delete engine;
    throw;
  }
  g_engine = engine;
}

// Python errors are marked so that they are not written to the log; other exceptions keep their
// setting. The event carries the exception as const, hence the cast.
void hnd_Exception_DontLogPythonErrors(core::tEventCall& call) {
  auto* data = static_cast<core::tEvent_AppException*>(call.Data);
  if (data != nullptr && dynamic_cast<const EPythonError*>(data->Error) != nullptr)
    const_cast<core::Exception*>(data->Error)->SetWriteToLog(false);
}

// The old hook is returned, so a caller can set its own for a while and then put the former one
// back.
tCompileHook SetCompileHook(tCompileHook hook) {
  tCompileHook old = std::move(CompileHook());
  CompileHook() = std::move(hook);
  return old;
}

namespace py {

namespace {
// A data object of the loaded runtime, looked up once.
void* RuntimeData(const char* name) { return platform::LazyLibrarySymbol(vt_lazy_python_library, name); }
}  // namespace

// The lookup happens on the first call and its result is kept, even a null one, so the library
// must be bound by then.
PyObject* RuntimeNone() {
  static PyObject* const none = static_cast<PyObject*>(RuntimeData("_Py_NoneStruct"));
  return none;
}

// The argument indexes the table directly, so the table's order has to follow tRuntimeType.
PyTypeObject* RuntimeType(tRuntimeType which) {
  static PyTypeObject* const types[] = {static_cast<PyTypeObject*>(RuntimeData("PyBool_Type")),
                                        static_cast<PyTypeObject*>(RuntimeData("PyFloat_Type"))};
  return types[which];
}

PyObject* RuntimeException(tRuntimeException which) {
  // The runtime's variables holding its exception classes.
  static PyObject** const classes[] = {static_cast<PyObject**>(RuntimeData("PyExc_RuntimeError")),
                                       static_cast<PyObject**>(RuntimeData("PyExc_SyntaxError")),
                                       static_cast<PyObject**>(RuntimeData("PyExc_KeyboardInterrupt"))};
  // The symbol is a variable that holds the class, hence one more dereference than for the types
  // above; a symbol that is not found gives null.
  return classes[which] != nullptr ? *classes[which] : nullptr;
}

// An engine put in by ExchangePythonEngine may not be loaded yet, so loading is checked apart from
// creation. The last test catches an engine marked as loaded while no interpreter runs.
void EnsureRuntime() {
  if (g_engine == nullptr) pyCreateEngine();
  if (!g_engine->Loaded()) g_engine->LoadDll();
  if (!Py_IsInitialized()) core::RaiseLogged("Не удалось построить экземпляр интерпретатора Python.");
}

// The pointer returned is borrowed from g_compat, so callers must not release it.
PyObject* CompatModule() {
  if (g_compat != nullptr) return g_compat;
  EnsureRuntime();
  Ref module(PyModule_New("rwfcompat"));
  if (!module) RaiseError("rwfcompat");
  PyObject* dict = PyModule_GetDict(module.get());
  PyDict_SetItemString(dict, "__builtins__", PyEval_GetBuiltins());
  // Compiled under its own name, so that tracebacks through it say where they pass.
  Ref code(Py_CompileString(kCompatSource, "rwfcompat", Py_file_input));
  // One dictionary serves as globals and locals, so the definitions land in the module, where
  // PyObject_CallMethod finds them.
  Ref result(code ? PyEval_EvalCode(code.get(), dict, dict) : nullptr);
  if (!result) RaiseError("rwfcompat");
  // The runtime's own output goes to the program log.
  Ref sink(PyCFunction_New(&g_log_def, nullptr));
  Ref writer_class(PyObject_GetAttrString(module.get(), "_LogWriter"));
  // Output to the log is optional: if the writers cannot be made, the streams stay as they were
  // and the error is cleared below.
  if (sink && writer_class) {
    Ref out(PyObject_CallFunctionObjArgs(writer_class.get(), sink.get(), nullptr));
    Ref err(PyObject_CallFunctionObjArgs(writer_class.get(), sink.get(), nullptr));
    if (out && err) {
      PySys_SetObject("stdout", out.get());
      PySys_SetObject("stderr", err.get());
    }
  }
  PyErr_Clear();
  PyObject* modules = PyImport_GetModuleDict();
  PyDict_SetItemString(modules, "rwfcompat", module.get());
  g_compat = module.release();
  return g_compat;
}

namespace {

// The runtime's own "cp866" codec, read once into tables: every formula's texts cross here,
// and a codec lookup for each would cost more than the formula.
struct tCp866 {
  uint32_t to_code[256] = {};
  std::vector<int16_t> to_byte;  // by code point below 0x10000; -1 none
  bool ready = false;
};
tCp866& Cp866() {
  // The table is filled on the first text that needs it and then reused through the ready flag.
  static tCp866 table;
  if (table.ready) return table;
  table.to_byte.assign(0x10000, -1);
  char all[256];
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  Ref decoded(PyUnicode_Decode(all, 256, "cp866", "replace"));
  // Without the codec, ASCII still maps to itself and the upper half becomes U+FFFD, so texts keep
  // their length.
  if (!decoded || PyUnicode_GET_LENGTH(decoded.get()) != 256) {
    PyErr_Clear();
    for (int b = 0; b < 256; ++b) table.to_code[b] = b < 0x80 ? static_cast<uint32_t>(b) : 0xFFFD;
  } else {
    for (int b = 0; b < 256; ++b) table.to_code[b] = PyUnicode_READ_CHAR(decoded.get(), b);
  }
  // Going downwards lets the lowest byte win if two bytes share a code point. U+FFFD is left out,
  // so the replacement character does not turn back into some byte.
  for (int b = 255; b >= 0; --b)
    if (table.to_code[b] < 0x10000 && table.to_code[b] != 0xFFFD) table.to_byte[table.to_code[b]] = static_cast<int16_t>(b);
  table.ready = true;
  return table;
}

bool Ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  return true;
}

}  // namespace

// Gives a new reference for the caller to own, or null with the Python error set, which callers
// turn into an exception through RaiseError.
PyObject* FromOem(std::string_view text) {
  // ASCII bytes are the same in CP866 and in the UTF-8 this call expects, so the tables are not
  // needed.
  if (Ascii(text)) return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  const tCp866& cp = Cp866();
  std::vector<Py_UCS4> codes(text.size());
  for (size_t i = 0; i < text.size(); ++i) codes[i] = cp.to_code[static_cast<uint8_t>(text[i])];
  return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, codes.data(), static_cast<Py_ssize_t>(codes.size()));
}

// Bytes are taken as they stand, without conversion. Other objects go to ObjectText, which comes
// back here with a str, so the two do not call each other endlessly.
std::string ToOem(PyObject* text) {
  if (PyBytes_Check(text)) return std::string(PyBytes_AS_STRING(text), static_cast<size_t>(PyBytes_GET_SIZE(text)));
  if (!PyUnicode_Check(text)) return ObjectText(text);
  if (PyUnicode_IS_ASCII(text)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data != nullptr) return std::string(data, static_cast<size_t>(size));
    PyErr_Clear();
    return {};
  }
  // What the codec's "replace" gives: a character it has no byte for becomes "?".
  const tCp866& cp = Cp866();
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  // One byte per character, each "?" at first; characters with a byte in the table overwrite
  // theirs. The euro sign has none in CP866 and stays "?".
  std::string out(static_cast<size_t>(n), '?');
  for (Py_ssize_t i = 0; i < n; ++i) {
    const Py_UCS4 code = PyUnicode_READ_CHAR(text, i);
    if (code < 0x10000 && cp.to_byte[code] >= 0) out[static_cast<size_t>(i)] = static_cast<char>(cp.to_byte[code]);
  }
  return out;
}

// An object whose str() fails gives an empty text and leaves no Python error set, so this can be
// used while another error is being reported.
std::string ObjectText(PyObject* o) {
  if (PyUnicode_Check(o)) return ToOem(o);
  Ref s(PyObject_Str(o));
  if (!s) {
    PyErr_Clear();
    return {};
  }
  return ToOem(s.get());
}

// Turns the pending Python error into a C++ exception and does not return. The fetch also clears
// Python's error state, which lets the calls below use the runtime. The argument appears in the
// message when no error was pending.
void RaiseError(const char* what) {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) {
    Py_XDECREF(value);
    Py_XDECREF(tb);
    EPythonError e(std::string(what) + ": could'nt fetch last exception");
    core::Raise(std::move(e));
  }
  // The value may still be a bare argument; normalising makes it an instance of its class, so that
  // msg and lineno can be read from it.
  PyErr_NormalizeException(&type, &value, &tb);
  // The fetched references belong to this function; the Ref objects release them when one of the
  // raises below leaves it.
  Ref rtype(type), rvalue(value), rtb(tb);
  // The break the formulas' watch raises when the user cancels (or a formula's own): the run
  // ends as the user's interrupt does between lines.
  if (PyErr_GivenExceptionMatches(type, PyExc_KeyboardInterrupt)) core::Raise(core::EUserInterrupt());
  const std::string type_name = PyType_Check(type) ? reinterpret_cast<PyTypeObject*>(type)->tp_name : ObjectText(type);
  const std::string value_text = value != nullptr ? ObjectText(value) : std::string();
  // The framework's interrupt of other programs is a plain application error.
  if (type_name == "UserInterrupt") {
    Ref module(PyObject_GetAttrString(type, "__module__"));
    // A missing __module__ would leave its own error set.
    PyErr_Clear();
    if (module && ObjectText(module.get()) == "kelvoapp") core::Raise(core::EError(core::CrLf(value_text)));
  }
  const std::string name = kPythonErrorHeading + type_name;
  // The match takes subclasses too, so an IndentationError is reported here with its line and
  // offset.
  if (PyErr_GivenExceptionMatches(type, PyExc_SyntaxError)) {
    EPySyntaxError e;
    e.EName = name;
    const std::string msg = AttrText(value, "msg", "");
    e.EFileName = AttrText(value, "filename", "???");
    e.ELineNumber = static_cast<int32_t>(AttrLong(value, "lineno"));
    e.EOffset = static_cast<int32_t>(AttrLong(value, "offset"));
    e.ELineText = Trimmed(AttrText(value, "text", ""));
    e.EValue = msg;
    e.SetMessage(msg.empty() ? name
                             : core::Format("%s: %s %s(line %d, offset %d): '%s'", name.c_str(), msg.c_str(),
                                            e.EFileName.c_str(), e.ELineNumber, e.EOffset, e.ELineText.c_str()));
    core::Raise(std::move(e));
  }
  EPythonError e;
  e.EName = name;
  e.EValue = value_text;
  std::string message = value_text.empty() ? name : name + ": " + value_text;
  // The traceback goes into the message but not into EValue, which keeps the bare text of the
  // error.
  if (tb != nullptr) message += "\r\n" + FormatTraceBack(tb);
  e.SetMessage(message);
  PyErr_Clear();
  core::Raise(std::move(e));
}

// The hook sees the text first, before the runtime is started, so an exception from it stops the
// compilation. The mode is Python's own: "eval" for an expression, "exec" for statements.
Ref Compile(std::string_view text, const char* mode) {
  if (CompileHook()) CompileHook()(text);
  PyObject* compat = CompatModule();
  Ref source(FromOem(text));
  if (!source) RaiseError("Compile");
  Ref code(PyObject_CallMethod(compat, "rwf_compile", "Os", source.get(), mode));
  if (!code) RaiseError("Compile");
  return code;
}

// Each context gets its own copy of the names in __main__, so an assignment in one does not show
// in another. The copy is shallow: the objects behind the names are shared. The built-ins are a
// fresh dictionary as well.
Ref NewContextDict() {
  PyObject* compat = CompatModule();
  PyObject* main = PyImport_AddModule("__main__");  // borrowed
  if (main == nullptr) RaiseError("Run_CommandAsObject: can't create __main__");
  Ref dict(PyDict_Copy(PyModule_GetDict(main)));
  Ref builtins(PyObject_CallMethod(compat, "builtins_for_context", nullptr));
  if (!dict || !builtins || PyDict_SetItemString(dict.get(), "__builtins__", builtins.get()) != 0)
    RaiseError("tPEContext");
  return dict;
}

}  // namespace py

// The text is parsed but not run, and the compile hook is not called, as this does not go through
// Compile. An empty list means that rwf_check found nothing to report.
std::vector<std::string> CheckFormulaText(std::string_view text, bool statements) {
  PyObject* compat = py::CompatModule();  // starts the runtime
  py::Ref source(py::FromOem(text));
  if (!source) py::RaiseError("rwf_check");
  py::Ref found(PyObject_CallMethod(compat, "rwf_check", "Os", source.get(), statements ? "exec" : "eval"));
  // A syntax error in the text comes back as an entry of the list, so null here means that the
  // check itself failed.
  if (!found) py::RaiseError("rwf_check");
  std::vector<std::string> out;
  const Py_ssize_t n = PyList_Size(found.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    // PyList_GetItem lends its reference, so nothing is released here. The prefixes cut below are
    // 7 and 8 characters long: "module md5" leaves "md5".
    const std::string item = py::ObjectText(PyList_GetItem(found.get(), i));
    if (item == "print")
      out.emplace_back("оператор print: нужен вызов print(...)");
    else if (item == "has_key")
      out.emplace_back("метод has_key: нужен оператор in");
    else if (item.rfind("module ", 0) == 0)
      out.emplace_back("модуль " + item.substr(7) + " в Python 3 отсутствует");
    else if (item.rfind("syntax: ", 0) == 0)
      out.emplace_back("синтаксическая ошибка: " + item.substr(8));
    else
      out.push_back(item);
  }
  return out;
}

}  // namespace reportwriter
