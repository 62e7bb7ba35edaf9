// Formula texts of stored forms through the Python passes: the bytes read as a ".RWF" file
// against the description of MORVINA, and every formula, print condition and common-functions
// text of what reads compiled and checked as Python 2 text. Nothing is run: compiling is the
// reading of a stored text; the answer to bad text is a syntax error in the system's form.
#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "fuzz/core_support.h"
#include "fuzz/rwf_support.h"
#include "platform/testing/memory_env.h"
#include "reportwriter/reportwriter.h"

namespace {

void Check(const std::string& text, bool statements) {
  if (text.empty()) return;
  try {
    (void)reportwriter::CheckFormulaText(text, statements);
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartReportForms();
  if (size > (1 << 16)) return 0;
  platform::MemoryEnv env;
  platform::ScopedEnv scoped(&env);
  core::Owned<reportwriter::tFSCol> form;
  try {
    form = fuzz::ReadFormBytes(data, size);
  } catch (const std::exception&) {
    return 0;  // the stream's error or the system's message
  }
  if (form == nullptr) return 0;
  Check(form->CommonFuncs, true);
  for (int i = 0; i < form->Count(); ++i)
    for (int j = 0; j < form->Line(i)->Count(); ++j)
      if (reportwriter::tARField* f = form->Line(i)->Field(j)) {
        if (auto* calc = dynamic_cast<reportwriter::tRFCalc*>(f)) Check(calc->Text, false);
        Check(f->Condition, false);
      }
  return 0;
}
