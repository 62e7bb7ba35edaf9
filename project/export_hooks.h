// The export targets' prepare and close hooks: every export to a user's target leaves an
// EXP_PRN record in the main database when it keeps one. Included by project/project.h.
#ifndef PROJECT_EXPORT_HOOKS_H_
#define PROJECT_EXPORT_HOOKS_H_

#include <cstdint>

#include "cellui/cellui.h"
#include "core/core.h"

namespace project {

// True when both the source and the target are there.
bool BDImportPrepare(cellui::tExport* target, core::tSObject* source, void* arg);
// Adds the EXP_PRN record of a closed export (`source` is the data source, a tSObject*) when
// the main database has EXP_PRN, the target was started and the export is to be logged: the
// content code of the target's logger, or else the source's import name; the session, the
// target's type, start time, second time, success and file name. False when the write failed.
bool BDImportClose(cellui::tExport* target, core::tSObject* source);
// Installs both as the export hooks; the hooks before come back when the installer goes.
class tScopedExportHooks {
 public:
  tScopedExportHooks();
  ~tScopedExportHooks();
  tScopedExportHooks(const tScopedExportHooks&) = delete;
  tScopedExportHooks& operator=(const tScopedExportHooks&) = delete;

 private:
  cellui::tExportHooks previous_;
};

}  // namespace project

#endif  // PROJECT_EXPORT_HOOKS_H_
