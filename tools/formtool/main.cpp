// formtool: report programs from the command line.
//   formtool asm LISTING -o OUTPUT [--debug] [--library]   a listing into a program file
//   formtool run PROGRAM [--entry N] [--dump-stack]       runs a program; its lines go to
//                                                         "OUTPUT.$$$" in the current folder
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
#include "forms/forms.h"
#include "tools/formtool/assembler.h"

namespace {

int Usage() {
  std::fputs(
      "usage: formtool asm LISTING -o OUTPUT [--debug] [--library]\n"
      "       formtool run PROGRAM [--entry N] [--dump-stack]\n",
      stderr);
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
  const formtool::tAsmResult r = formtool::Assemble(core::Utf8ToOem(ReadAll(in)), library, debug);
  if (!r.ok) {
    Show(stderr, in + ": " + r.error);
    return 1;
  }
  core::tDosStream s(out, core::kStreamCreateMode);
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
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dump-stack") == 0) {
      dump = true;
    } else if (std::strcmp(argv[i], "--entry") == 0 && i + 1 < argc) {
      entry = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (program.empty() && argv[i][0] != '-') {
      program = argv[i];
    } else {
      return Usage();
    }
  }
  if (program.empty()) return Usage();
  forms::TAppProc p(forms::pfOwnTerminal);
  try {
    p.LoadProgram(program);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  core::InitRuntime();
  try {
    if (std::strcmp(argv[1], "asm") == 0) return Asm(argc, argv);
    if (std::strcmp(argv[1], "run") == 0) return Run(argc, argv);
  } catch (const std::exception& e) {
    Show(stderr, e.what());
    return 1;
  }
  return Usage();
}
