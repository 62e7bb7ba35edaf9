// The start and end of the library's units.
#include "forms/forms_init.h"

#include "core/res_strings.h"
#include "forms/calc_grammar.h"
#include "forms/diagram_editor.h"
#include "forms/diagram.h"
#include "forms/el_form_editor.h"
#include "forms/el_field.h"
#include "forms/outside_call.h"
#include "forms/show_res.h"

namespace forms {

namespace {
int g_starts = 0;

// The diagram cells' kinds as the cell dialogs list them: "количество" .. "формула".
void RegisterKindTexts(bool on) {
  for (uint16_t kind = fkCount; kind <= fkFormula; ++kind) {
    const uint32_t id = kKindTexts + kind - fkCount;
    if (on) core::RegisterResString(id, CellKindName(uint8_t(kind)).c_str());
    else core::UnregisterResString(id);
  }
}
}  // namespace

void InitForms() {
  if (g_starts++ != 0) return;
  RegisterCalcGrammar();
  InitShowResTypes();
  InitElFormTypes();
  InitDiagramTypes();
  InitElFormEditorTypes();
  RegisterKindTexts(true);
  InstallProcApp();
}

void DoneForms() {
  if (g_starts == 0 || --g_starts != 0) return;
  UninstallProcApp();
  RegisterKindTexts(false);
  UnregisterCalcGrammar();
}

}  // namespace forms
