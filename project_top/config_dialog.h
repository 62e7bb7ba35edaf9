// The project's defaults dialog ("L1RCKW6TC", asked by `project::ConfigureDialog`): the record
// dialog over a copy of the configuration record, "Умолчания проекта", help 968; the values go
// back into the configuration only when it ends with OK. Included by project_top/project_top.h.
#ifndef PROJECT_TOP_CONFIG_DIALOG_H_
#define PROJECT_TOP_CONFIG_DIALOG_H_

#include "core/named_events.h"

namespace project_top {

inline constexpr const char* kConfigDialogTitle = "Умолчания проекта";
inline constexpr uint16_t kConfigDialogHelpCtx = 968;

void hnd_PrjConfigDialog(core::tEventCall& call);
void InstallStandardConfigDialog();
void RemoveStandardConfigDialog();

}  // namespace project_top

#endif  // PROJECT_TOP_CONFIG_DIALOG_H_
