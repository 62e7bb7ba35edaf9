// Request parameters: their starting values and the dialog that asks them.
#include "dataentry/request_params.h"

#include <vector>

#include "core/dates.h"
#include "core/owned.h"
#include "dataentry/input_dialog.h"
#include "dataentry/pick_fields.h"
#include "dblayer/value_paths.h"
#include "project/request_params.h"
#include "requests/rec_dialogs.h"

namespace dataentry {

// Fills a request's parameter record with starting values and lets the user change them in a modal
// dialog on the desktop. EnterUserParam returns early when there is nothing to ask; otherwise it
// calls PresetUserParams, builds the input dialog over the same record and runs it. The presets go
// straight into the record, so they must be in place before the dialog is built. A record that is
// not a tMemRecord passes through the preset unchanged.
void PresetUserParams(dblayer::tIARecord* record) {
  auto* mem = dynamic_cast<dblayer::tMemRecord*>(record);
  if (mem == nullptr) return;
  const project::tGParamProc provider = project::GetGParamProc();
  for (int n = 1; n <= mem->FieldNum(); ++n) {
    const uint8_t type = mem->FieldType(n);
    if (type == dblayer::ftDate) mem->SetFullSize(n, 10);
    if (!(mem->FieldSpecific(n) & requests::kPfAutoSet)) continue;
    bool set = false;
    if (provider) {
      const std::string name = mem->FieldSelfName(n);
      const int32_t number = provider.Ask(project::kGpNumber, name).Number;
      // A number below 1 means the providers do not have the parameter; the clock below then gives
      // the value.
      if (number >= 1) {
        const void* value = provider.Ask(project::kGpAddress, name, number).Address;
        const int32_t from_type = provider.Ask(project::kGpType, name, number).Number;
        const int32_t format = provider.Ask(project::kGpSpec, name, number).Number;
        std::vector<uint8_t> to(mem->FieldLen(n) + 16);
        if (value != nullptr && from_type > 0 &&
            dblayer::ConvDataTypeValue(value, uint8_t(from_type), uint16_t(format & 0xFFFF), false,
                                       uint16_t(mem->FieldLen(n)), type, to.data())) {
          mem->SetField(n, to.data());
          set = true;
        }
      }
    }
    // Without a provider's value, or when it does not convert, a field that is neither a date nor
    // a time keeps what it holds.
    if (set) continue;
    if (type == dblayer::ftDate) mem->SetAsIntegerByNumber(n, core::Today());
    if (type == dblayer::ftTime) {
      core::tDateTimeRec now;
      core::CurrentDateTime(now);
      mem->SetAsIntegerByNumber(n, now.time);
    }
  }
}

bool EnterUserParam(dblayer::tIARecord* record, std::string_view title) {
  if (record == nullptr || FieldsToChange(record, kKindEdit).empty()) return true;
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return false;
  PresetUserParams(record);
  const std::string caption = record->DataName().empty() ? std::string(title) : record->DataName();
  core::Owned<dialogs::tMultiDialog> dialog;
  {
    // Pick fields of parameters only show what the value means; the hook is put back even when
    // building fails.
    tScopedChangeSense only_shown;
    dialog.reset(CreateIntInptDialog(record, kKindEdit, caption, 0));
  }
  if (dialog == nullptr) return false;
  dialog->HelpCtx = kHelpUserParams;
  const uint16_t command = desk->ExecView(dialog.get());
  // The owner lets go of the dialog first, so that it is destroyed once, through DestroyView.
  cellui::tView* d = dialog.release();
  cellui::DestroyView(d);
  return command == kCmAccept;
}

}  // namespace dataentry
