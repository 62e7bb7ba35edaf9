// The standard status lines of the framework's programs: which line a help context shows
// ("KMKL59TLS" puts these definitions in front of the program's own), and the key lists of the
// lines, kept as the program's resources "StatusLine|<id>" in the status line's stored form and
// loaded by identifier ("7FZX2NV8G").
#ifndef PROJECT_TOP_STATUS_LINES_H_
#define PROJECT_TOP_STATUS_LINES_H_

#include <string>

#include "cellui/cellui.h"
#include "core/named_events.h"

namespace project_top {

inline constexpr const char* kStatusLineResourcePrefix = "StatusLine|";

// The standard definitions in front of `next` (which they then own).
cellui::TStatusDef* StandardStatusDefs(cellui::TStatusDef* next);
// The stored form of a standard line's keys; empty for an identifier that is not one of them.
std::string StandardStatusKeysBytes(const std::string& id);

// "KMKL59TLS": the standard definitions go in front of the list given.
void hnd_GetStatusDefs(core::tEventCall& call);
// "7FZX2NV8G": the keys of the resource "StatusLine|<id>" when the program carries it.
void hnd_CreateStatusLineDefByID(core::tEventCall& call);

// Registers the lines' resources and installs the two handlers; and takes them off. A program
// that shows the standard lines calls these after InitProjectTop.
void InitStatusLines();
void DoneStatusLines();

}  // namespace project_top

#endif  // PROJECT_TOP_STATUS_LINES_H_
