// The start and end of the library's units.
#include "forms/forms_init.h"

#include "forms/calc_grammar.h"

namespace forms {

namespace {
int g_starts = 0;
}  // namespace

void InitForms() {
  if (g_starts++ != 0) return;
  RegisterCalcGrammar();
}

void DoneForms() {
  if (g_starts == 0 || --g_starts != 0) return;
  UnregisterCalcGrammar();
}

}  // namespace forms
