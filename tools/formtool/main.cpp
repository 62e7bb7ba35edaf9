// formtool: report programs from the command line.
//   formtool asm LISTING -o OUTPUT [--debug] [--library]   a listing into a program file
//   formtool run PROGRAM [--entry N] [--dump-stack]       runs a program; its lines go to
//                                                         "OUTPUT.$$$" in the current folder
//   formtool run PROGRAM [--entry N] /CONSOLE:TERM|HEADLESS [/SCRIPT:file] [/DUMP:dir]
//                                                         the same inside the window system,
//                                                         the lines in the output window
//   formtool run PROGRAM --db DB.ZST [--entry N]          the same over an open database
//   formtool calc [--check] [--field NAME=VALUE]...       formulas from the standard input, a
//                                                         line each: "= value" or "! code text"
//                                                         per line; fields are 10-byte reals
//   formtool shw write FILE ... | dump FILE               diagram display files
//   formtool elf DB.ZST FORM.ELF < commands              electronic forms
//   formtool elf edit FORM.ELF [--db DB.ZST] /CONSOLE:TERM|HEADLESS [/SCRIPT:file] [/DUMP:dir]
//                                                         the form editor's window
//   formtool sdf new|edit|dump|calc FILE [--db DB.ZST] [--shw OUT.SHW]   diagram files
//   formtool sdf window FILE --db DB.ZST /CONSOLE:TERM|HEADLESS [/SCRIPT:file] [/DUMP:dir]
//                                                         the diagram editor's window
//                                                         (tools/formtool/commands.h)
// Exit codes: 0 done (a program's normal stop included), 1 bad use or a listing's error,
// 2 a run-time error of the program (its message on the error output).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/case_tables.h"
#include "core/code_pages.h"
#include "core/exceptions.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/runtime_init.h"
#include "core/stream_registry.h"
#include "dblayer/records.h"
#include "forms/forms.h"
#include "tools/formtool/assembler.h"
#include "tools/formtool/commands.h"
#include "tools/program_start/program_start.h"

namespace {

constexpr const char* kUsage =
    "usage: formtool asm LISTING -o OUTPUT [--debug] [--library]\n"
    "       formtool run PROGRAM [--entry N] [--dump-stack]\n"
    "       formtool run PROGRAM [--entry N] /CONSOLE:TERM|HEADLESS [/SCRIPT:file] [/DUMP:dir]\n"
    "       formtool run PROGRAM --db DB.ZST [--entry N]\n"
    "       formtool calc [--check] [--field NAME=VALUE]...\n"
    "       formtool shw write FILE --series A,B --positions X,Y,Z [--values \"1,2,3;4,-,6\"] ...\n"
    "       formtool shw dump FILE\n"
    "       formtool elf DB.ZST FORM.ELF < commands\n"
    "       formtool elf edit FORM.ELF [--db DB.ZST] [--framed] /CONSOLE:TERM|HEADLESS [/SCRIPT:file]\n"
    "       formtool sdf new|edit|dump|calc FILE [--db DB.ZST] [--shw OUT.SHW]\n";

// Wrong arguments: the usage on standard error.
int Usage() {
  std::fputs(kUsage, stderr);
  return 1;
}

// Shows a CP866 text on the terminal, its CR separators as line ends.
void Show(FILE* out, const std::string& text) {
  std::string s = core::OemToUtf8(text);
  for (char& c : s) {
    if (c == '\r') c = '\n';
  }
  std::fprintf(out, "%s\n", s.c_str());
}

std::string ReadAll(const std::string& name) {
  core::tDosStream s(name, 0x40);
  std::string text(static_cast<size_t>(s.GetSize()), '\0');
  if (!text.empty()) s.ReadRaw(text.data(), text.size());
  return text;
}

int Asm(int argc, char** argv) {
  std::string in, out;
  bool debug = false, library = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (std::strcmp(argv[i], "--debug") == 0) {
      debug = true;
    } else if (std::strcmp(argv[i], "--library") == 0) {
      library = true;
    } else if (in.empty() && argv[i][0] != '-') {
      in = argv[i];
    } else {
      return Usage();
    }
  }
  if (in.empty() || out.empty()) return Usage();
  if (out.size() >= 4 && core::UpperCase(out.substr(out.size() - 4)) == ".KLL") library = true;
  // The system's files take their names in its own letters, as the listing's text.
  const formtool::tAsmResult r = formtool::Assemble(core::Utf8ToOem(ReadAll(core::Utf8ToOem(in))), library, debug);
  if (!r.ok) {
    Show(stderr, core::Utf8ToOem(in) + ": " + r.error);
    return 1;
  }
  core::tDosStream s(core::Utf8ToOem(out), core::kStreamCreateMode);
  s.WriteRaw(r.file.data(), r.file.size());
  return 0;
}

void DumpStack(forms::TAppProc& p) {
  const size_t n = p.SP();
  std::printf("stack: %zu bytes\n", n);
  if (n == 0) return;
  const uint8_t* b = p.StackAt(n, n);
  for (size_t i = 0; i < n; ++i) std::printf("%02X%s", b[i], (i % 16 == 15 || i + 1 == n) ? "\n" : " ");
  if (n % 2 == 0 && n <= 64) {
    std::printf("words:");
    for (size_t i = 0; i < n; i += 2) std::printf(" %u", static_cast<unsigned>(b[i] | b[i + 1] << 8));
    std::printf("\n");
  }
}

int Run(int argc, char** argv) {
  std::string program;
  uint16_t entry = 0;
  bool dump = false;
  bool window = false;
  formtool::tWindowRun w;
  for (int i = 2; i < argc; ++i) {
    const std::string up = core::UpperCase(argv[i]);
    if (std::strcmp(argv[i], "--dump-stack") == 0) {
      dump = true;
    } else if (std::strcmp(argv[i], "--entry") == 0 && i + 1 < argc) {
      entry = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (w.screen.Take(argv[i], up)) {
      // A console or a script asks for the window; a dump folder alone does not.
      if (up.rfind("/DUMP:", 0) != 0) window = true;
    } else if (program.empty() && argv[i][0] != '-' && program_start::IsOperand(argv[i], {})) {
      program = argv[i];
    } else {
      return Usage();
    }
  }
  if (program.empty()) return Usage();
  if (window) {
    w.program = core::Utf8ToOem(program);
    w.entry = entry;
    return formtool::RunInWindow(w);
  }
  forms::TAppProc p(forms::pfOwnTerminal);
  try {
    p.LoadProgram(core::Utf8ToOem(program));
  } catch (const std::exception& e) {
    // The load's own words (which file, what is wrong) follow the numbered message.
    Show(stderr, p.ErrorMessage(e) + "\r" + e.what());
    return 2;
  }
  try {
    p.Run(p.GetEPFromIndex(entry));
    if (dump) DumpStack(p);
    p.Restore();
  } catch (const core::EAbort&) {
    throw;
  } catch (const std::exception& e) {
    p.HandleError();
    if (dump) DumpStack(p);
    p.Restore();
    const std::string message = p.ErrorMessage(e);
    if (message.empty()) return 0;  // the program's normal stop
    Show(stderr, message);
    return 2;
  }
  return 0;
}

// Formulas a line each over a record of the named fields; one answer line per formula.
int Calc(int argc, char** argv) {
  bool check = false;
  dblayer::tMemRecord record(static_cast<int>(argc), "CALC", "CALC");
  std::vector<long double> values;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--check") {
      check = true;
    } else if (arg == "--field" && i + 1 < argc) {
      const std::string def = core::Utf8ToOem(argv[++i]);
      const size_t eq = def.find('=');
      if (eq == std::string::npos || eq == 0) return Usage();
      record.AddField(18, 10, def.substr(0, eq));
      values.push_back(std::strtold(def.c_str() + eq + 1, nullptr));
    } else {
      return Usage();
    }
  }
  record.AllocateRecord();
  for (size_t n = 0; n < values.size(); ++n) {
    uint8_t b[10];
    forms::PutExtended(b, values[n]);
    record.SetField(static_cast<int>(n + 1), b);
  }
  forms::InitForms();
  auto calc = check ? nullptr : forms::BuildNumCalculator(&record);
  char line[1024];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    std::string formula = core::Utf8ToOem(line);
    while (!formula.empty() && (formula.back() == '\n' || formula.back() == '\r')) formula.pop_back();
    uint16_t code = 0, position = 0;
    long double v = 0;
    if (check) {
      forms::CheckFormula(formula, &record, code, position);
    } else {
      v = forms::InternalCalcNum(*calc, formula, code, position);
    }
    if (code == 0) {
      std::printf("= %.15Lg\n", v);
    } else {
      std::printf("! %u %s (%u)\n", code, core::OemToUtf8(forms::CalcErrMessage(code)).c_str(), position);
      // A calculator that reported an error is not used again.
      if (!check) calc = forms::BuildNumCalculator(&record);
    }
  }
  return 0;
}

int Dispatch(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  core::InitRuntime();
  // The form's commands start the program's units themselves, the database layer among them.
  if (std::strcmp(argv[1], "elf") == 0 && argc > 2 && std::strcmp(argv[2], "edit") == 0) return formtool::ElfEdit(argc, argv);
  if (std::strcmp(argv[1], "elf") == 0) return formtool::Elf(argc, argv);
  if (std::strcmp(argv[1], "sdf") == 0 && argc > 2 && std::strcmp(argv[2], "window") == 0) return formtool::ElfEdit(argc, argv);
  if (std::strcmp(argv[1], "sdf") == 0) return formtool::Sdf(argc, argv);
  // In the window system the program's units start as the window run starts them.
  if (std::strcmp(argv[1], "run") == 0) {
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--db") == 0) return formtool::RunOverDatabase(argc, argv);
    }
    for (int i = 2; i < argc; ++i) {
      const std::string up = core::UpperCase(argv[i]);
      if (up.rfind("/CONSOLE:", 0) == 0 || up.rfind("/SCRIPT:", 0) == 0) return Run(argc, argv);
    }
  }
  core::InitObjectStreams();
  try {
    if (std::strcmp(argv[1], "asm") == 0) return Asm(argc, argv);
    if (std::strcmp(argv[1], "run") == 0) return Run(argc, argv);
    if (std::strcmp(argv[1], "calc") == 0) return Calc(argc, argv);
    if (std::strcmp(argv[1], "shw") == 0) return formtool::Shw(argc, argv);
  } catch (const std::exception& e) {
    Show(stderr, e.what());
    return 1;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  return program_start::OutputExit("formtool", Dispatch(argc, argv));
}
