// Who may export, asked of the application by the export kinds: under the user technology
// only a user with an open session ("H3UZDAR4H"), and the system clipboard only while the
// configuration allows it ("8W2DXVHHD"). Included by project_top/project_top.h.
#ifndef PROJECT_TOP_EXPORT_RULES_H_
#define PROJECT_TOP_EXPORT_RULES_H_

#include "core/named_events.h"

namespace project_top {

// "H3UZDAR4H": allowed, unless the main database keeps its users and no session is open.
void hnd_ExportAllowed(core::tEventCall& call);
// "8W2DXVHHD": the system clipboard's kind is refused while "РазрБуфWin" is 0.
void hnd_CanUseExport(core::tEventCall& call);

}  // namespace project_top

#endif  // PROJECT_TOP_EXPORT_RULES_H_
