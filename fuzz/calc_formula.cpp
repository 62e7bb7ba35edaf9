// The formula calculator: the first byte chooses what the rest is. 0: a formula, evaluated over
// a record of two numeric fields and a text field, then checked. 1: a grammar resource, with
// which a calculator is built and a few formulas evaluated. 2: a text stream scanned line by
// line. Whatever the bytes, the answer is a value or a result code, never a crash or a hang.
#include <cstdint>
#include <memory>
#include <string>

#include "core/embedded_resources.h"
#include "core/exceptions.h"
#include "core/memory_stream.h"
#include "dblayer/records.h"
#include "forms/calc_grammar.h"
#include "forms/calc_scanners.h"
#include "forms/ext_expr_calc.h"
#include "forms/forms_init.h"
#include "fuzz/core_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::StartDbLayer();
  static const bool started = (forms::InitForms(), true);
  (void)started;
  if (size < 1 || size > 4096) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  dblayer::tMemRecord record(3, "F", "F");
  record.AddField(18, 10, "A1");
  record.AddField(13, 4, "B1");
  record.AddField(1, 10, "T1");
  record.AllocateRecord();
  uint16_t code = 0, position = 0;
  try {
    switch (data[0] % 3) {
      case 0: {
        auto calc = forms::BuildNumCalculator(&record);
        forms::InternalCalcNum(*calc, rest.substr(0, 255), code, position);
        forms::CheckFormula(rest.substr(0, 255), &record, code, position);
        break;
      }
      case 1: {
        core::RegisterResource(forms::kCalcGrammarName, core::kObjectResourceType, rest);
        for (const char* formula : {"1+2*3", "MAX(A1, B1)", "-(1<2)", "SDIV(1/0,2)", ""}) {
          forms::tExtExprCalc calc(forms::kCalcStackSize, forms::GetFuncCollection(), forms::myCalcFun, &record,
                                   forms::CalcActions());
          calc.InternalCalcNum(formula, code, position);
        }
        forms::RegisterCalcGrammar();
        break;
      }
      default: {
        auto s = std::make_unique<core::tRamStream>(4, 4096);
        if (!rest.empty()) s->WriteRaw(rest.data(), rest.size());
        s->Seek(0);
        forms::tTLSA scanner(std::move(s));
        for (unsigned ch = 'A'; ch <= 'Z'; ++ch) scanner.ident_start.set(ch), scanner.ident_chars.set(ch);
        scanner.blanks.set(' ');
        forms::tCalcToken t;
        for (int n = 0; n < 10000; ++n) {
          scanner.GetNextToken(t);
          if (t.code == 0) break;
        }
        break;
      }
    }
  } catch (const std::exception&) {
    // A stream's error or the calculator's: the answer to such bytes.
    forms::RegisterCalcGrammar();
  }
  return 0;
}
