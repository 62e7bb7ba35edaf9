// Formulas and conditions of old report forms, written in the system's former expression
// syntax, turned into Python text: names become param("name") (float(...) when the formula
// divides), "=" becomes "==", trunc becomes int, and sdiv's arguments become string literals
// one level of quoting deeper.
#ifndef REPORTWRITER_FORMULA_CVT_H_
#define REPORTWRITER_FORMULA_CVT_H_

#include <string>
#include <string_view>

#include "core/object_base.h"

namespace reportwriter {

// What one form read shares among its conversions: where notices go ("HG3YIXN50") and which
// were given already.
struct tCvtContext {
  core::TObject* Notify = nullptr;
  bool ModNoticed = false;
};

// The Python text of the formula at quoting level `level` (0 for a whole formula). A formula
// whose sdiv lacks its two arguments is kept as written and reported.
std::string CvtCalcStr(std::string_view text, int level = 0, tCvtContext* context = nullptr);

}  // namespace reportwriter

#endif  // REPORTWRITER_FORMULA_CVT_H_
