/*
 * Sends each request to the application's event handlers in a local record, whose answer fields
 * must be filled before SendEvent returns.
 */
#include "cellui/report_forms.h"

#include "cellui/cellui.h"

namespace cellui {

bool ExecRWF(const std::string& name, core::TObject* selection) {
  tEvent_ExecRWF rec;
  rec.Name = name.substr(0, 255);
  rec.Selection = selection;
  core::SendEvent(core::GetAppEventList(), kEvExecRWF, &rec);
  return rec.Ran;
}

core::tStream* ExecLoadedRWF(core::TObject* form, core::TObject* selection, bool& cancelled) {
  tEvent_ExecLoadedRWF rec;
  rec.Form = form;
  rec.Selection = selection;
  core::SendEvent(core::GetAppEventList(), kEvExecLoadedRWF, &rec);
  // Overwrites the caller's value on every call; unanswered, the record's default gives false.
  cancelled = rec.Cancelled;
  return rec.Result;
}

}  // namespace cellui
