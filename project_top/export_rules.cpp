/*
 * Answers the export kinds through the event's payload: one handler writes a yes or no into a
 * byte, the other either refuses and marks the call handled, or passes it on.
 */
#include "project_top/export_rules.h"

#include "dblayer/dblayer.h"
#include "print/print.h"
#include "project/project.h"

namespace project_top {

void hnd_ExportAllowed(core::tEventCall& call) {
  auto* allowed = static_cast<uint8_t*>(call.Data);
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  // Without a main database or schema there are no users to check, so export is allowed.
  const bool users = db != nullptr && db->Schema() != nullptr && project::NeedUsersTechnology(db->Schema());
  *allowed = !users || project::SessionCode() != 0 ? 1 : 0;
}

void hnd_CanUseExport(core::tEventCall& call) {
  auto* rec = static_cast<print::tEvent_CanUseExport*>(call.Data);
  if (project::WindowsClipboardAllowed() || rec->Kind == nullptr ||
      rec->Kind->Name() != print::kKindWinClipName) {
    core::PassEvent(call);
    return;
  }
  rec->Refused = 1;
  call.Handled = true;
}

}  // namespace project_top
