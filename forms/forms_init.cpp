// The start and end of the library's units.
#include "forms/forms_init.h"

#include "forms/calc_grammar.h"
#include "forms/diagram.h"
#include "forms/el_form_editor.h"
#include "forms/el_field.h"
#include "forms/outside_call.h"
#include "forms/show_res.h"

namespace forms {

namespace {
int g_starts = 0;
}  // namespace

void InitForms() {
  if (g_starts++ != 0) return;
  RegisterCalcGrammar();
  InitShowResTypes();
  InitElFormTypes();
  InitDiagramTypes();
  InitElFormEditorTypes();
  InstallProcApp();
}

void DoneForms() {
  if (g_starts == 0 || --g_starts != 0) return;
  UninstallProcApp();
  UnregisterCalcGrammar();
}

}  // namespace forms
