// The few pieces of print output that reach data entry and the report programs: the list
// launcher, the stored report viewer and the printers configuration dialog. Linked only by
// programs.
#ifndef PRINT_TOP_PRINT_TOP_H_
#define PRINT_TOP_PRINT_TOP_H_

#include "print_top/clip_context.h"
#include "print_top/list_launcher.h"
#include "print_top/log_forms.h"
#include "print_top/printers_config.h"
#include "print_top/report_viewer.h"

namespace print_top {

// Installs the list launcher's default and the printers dialog's handler of the main
// database's opening; DonePrintTop takes them back.
void InitPrintTop();
void DonePrintTop();

}  // namespace print_top

#endif  // PRINT_TOP_PRINT_TOP_H_
