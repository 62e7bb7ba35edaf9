// The template reports from the command line: names are UTF-8 here and the system's text
// (CP866) inside; a failure ends with the system's message and exit code 1.
#include "tools/printtool/template_verbs.h"

#include <cstdio>

#include "core/code_pages.h"
#include "core/runtime_init.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "print/print.h"

namespace printtool {

namespace {

// Each verb makes it outside its try block, so the runtime is still up when the catch branch
// converts the message.
struct tRuntime {
  tRuntime() { core::InitRuntime(); }
  ~tRuntime() { core::DoneRuntime(); }
};

// The verbs check their arguments before making the runtime, so wrong usage returns 2 with nothing
// started.
int Usage() {
  std::fputs("usage: printtool xls-template DATA TEMPLATE[;TEMPLATE...] OUT\n"
             "       printtool rtf-template DATA TEMPLATE OUT\n"
             "       printtool pdf-template DATA TEMPLATE OUT [--xfdf FILE]\n",
             stderr);
  return 2;
}

// Called from a catch block; its result is the verb's exit code.
int Failed(const std::exception& e) {
  std::fprintf(stderr, "printtool: %s\n", core::OemToUtf8(e.what()).c_str());
  return 1;
}

}  // namespace

int XlsTemplate(const std::vector<std::string>& args) {
  if (args.size() != 3) return Usage();
  tRuntime runtime;
  try {
    // The list is split after conversion, so "a;b" passes two template names already in CP866.
    print::CreateXLSByTemplate(core::Utf8ToOem(args[0]),
                               print::Split(core::Utf8ToOem(args[1]), ";"),
                               core::Utf8ToOem(args[2]));
  } catch (const std::exception& e) {
    return Failed(e);
  }
  return 0;
}

int RtfTemplate(const std::vector<std::string>& args) {
  if (args.size() != 3) return Usage();
  tRuntime runtime;
  try {
    print::CreateRTFByTemplate(core::Utf8ToOem(args[0]), core::Utf8ToOem(args[1]),
                               core::Utf8ToOem(args[2]));
  } catch (const std::exception& e) {
    return Failed(e);
  }
  return 0;
}

int PdfTemplate(const std::vector<std::string>& args) {
  // Three arguments, or five with --xfdf in fourth place; four are refused.
  if (args.size() != 3 && !(args.size() == 5 && args[3] == "--xfdf")) return Usage();
  tRuntime runtime;
  std::string xfdf;
  int code = 0;
  try {
    print::CreatePDFByTemplate(core::Utf8ToOem(args[0]), core::Utf8ToOem(args[1]),
                               core::Utf8ToOem(args[2]), 1, &xfdf);
  } catch (const std::exception& e) {
    // Kept instead of returned, so that the XFDF below is still written after a failed fill.
    code = Failed(e);
  }
  // The XFDF the fill was given, also when it failed.
  if (args.size() == 5 && !xfdf.empty()) {
    // The path is used as typed, in UTF-8, unlike the names given to the report. A failed write
    // gives 1 even when the PDF was made; a successful one leaves the fill's code as it was.
    if (const uint32_t error = platform::WriteWholeFile(platform::GetEnv(), args[4], xfdf)) {
      std::fprintf(stderr, "printtool: cannot write %s (error %u)\n", args[4].c_str(), error);
      return 1;
    }
  }
  return code;
}

}  // namespace printtool
