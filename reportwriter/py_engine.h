// The embedded Python 3 runtime behind the formula seam: the engine made on demand through two
// application events, the run's evaluation contexts, the errors of Python as the system's
// exceptions, and the formula engine the executor's factory hands out. No Python header is
// named here, so the rest of the system never includes one.
//
// Stored forms hold Python 2 text. Every text is compiled by one function (`RwfCompile`):
// CP866 into Python's text, CR LF into LF, "<>" into "!=", the "L" of long literals dropped,
// "/" between two integers floored; and every context sees the Python 2 built-ins formulas use
// (module "rwfcompat").
#ifndef REPORTWRITER_PY_ENGINE_H_
#define REPORTWRITER_PY_ENGINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/core.h"
#include "reportwriter/rwf_exec.h"

namespace reportwriter {

// Asked before the engine is made; data: TPythonEngine** (a handler may store its own).
inline constexpr const char* kEvCreatePythonEngine = "IKK5DZV3N";
// Asked before the runtime starts; data: TPythonEngine* whose settings a handler may adjust.
inline constexpr const char* kEvPreparePythonEngine = "2ZGNPQG39";

// The process's Python runtime: its start-up settings and whether it runs. Made once, never
// finalised (Python cannot be started twice in one process).
class TPythonEngine {
 public:
  virtual ~TPythonEngine() = default;
  // Starts the runtime with the settings, unless it already runs.
  virtual void LoadDll();
  bool Loaded() const { return loaded_; }

  bool NoSite = false;
  bool IgnoreEnvironment = false;
  bool InstallSignalHandlers = true;
  bool SafePath = false;
  // The folders of Python's own library only: never the current or a form's folder.
  bool StdlibOnly = false;
  // The category formulas' dates and times are written in ("Russian_Russia.866" of the old
  // runtime); numbers and characters keep the "C" rules.
  std::string TimeLocale = "ru_RU.UTF-8";

 protected:
  bool loaded_ = false;
};

// The engine in force (none before the first `pyCreateEngine`).
TPythonEngine* PythonEngine();
// Puts another engine object in force and answers the one it replaced (the runtime itself keeps
// running: it cannot start twice).
TPythonEngine* ExchangePythonEngine(TPythonEngine* engine);
// Makes the engine when none exists ("IKK5DZV3N" with `hnd_CreatePythonEngine` as default).
void pyCreateEngine();
void hnd_CreatePythonEngine(core::tEventCall& call);
void hnd_PreparePythonEngine(core::tEventCall& call);

// A Python error as the system's exception: the Russian heading and the Python type as its name,
// the value's text, the message with the traceback in CR LF lines.
class EPythonError : public core::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EPythonError"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }

  std::string EName, EValue;
};
// A syntax error (also tabs and indentation): line, offset and the text.
class EPySyntaxError : public EPythonError {
  VT_EXCEPTION_CLASS_BODY(EPySyntaxError, EPythonError)
 public:
  std::string EFileName, ELineText;
  int32_t ELineNumber = 0, EOffset = 0;
};

// The heading every Python error's name begins with.
inline constexpr const char* kPythonErrorHeading =
    "Необработанное исключение при выполнении сценария Python. Ниже приводится подробная информация.\r\n";

// Marks a Python error not to be logged (an "IWOSRSOHF" handler).
void hnd_Exception_DontLogPythonErrors(core::tEventCall& call);

// Told of every text compiled (tests count compilations with it); answers the one it replaced.
using tCompileHook = std::function<void(std::string_view text)>;
tCompileHook SetCompileHook(tCompileHook hook);

// A formula engine on the embedded runtime: one context per executor, made on first need.
std::shared_ptr<tFormulaEngine> CreatePythonFormulaEngine();
// Installs the factory of Python formula engines for every new executor; restores the one it
// replaced when it goes.
class ScopedPythonFormulas {
 public:
  ScopedPythonFormulas() : factory_([] { return CreatePythonFormulaEngine(); }) {}

 private:
  ScopedFormulaEngineFactory factory_;
};

// What a form author must still edit in a Python 2 text: one line per finding ("синтаксис: …",
// "has_key", "print", "модуль …"); none when the text runs as it is. `statements`: common
// functions (else an expression).
std::vector<std::string> CheckFormulaText(std::string_view text, bool statements);

}  // namespace reportwriter

#endif  // REPORTWRITER_PY_ENGINE_H_
