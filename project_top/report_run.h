// The constructor's report-form runs: the window system's "E0KXNEWZ5" (a form file run over an
// optional outside selection, logged and shown) and "EDCBTLF8X" (a loaded form run into a
// memory stream), and the report forms the program carries for itself: the sessions whose
// moments lie in the future, with the station's name ("STRCOL_STATIONS") or without it
// ("STRCOL_NOSTATIONS"), stored as form-file images among the program's resources.
#ifndef PROJECT_TOP_REPORT_RUN_H_
#define PROJECT_TOP_REPORT_RUN_H_

#include <cstdint>
#include <string>

#include "core/core.h"
#include "dblayer/dblayer.h"
#include "reportwriter/reportwriter.h"

namespace project_top {

inline constexpr const char* kStationsForm = "STRCOL_STATIONS";
inline constexpr const char* kNoStationsForm = "STRCOL_NOSTATIONS";
// The resource type of form-file images (raw data).
inline constexpr uint16_t kFormResourceType = 10;

// The form-file image of a built-in form.
std::string BuiltInFormImage(bool stations);
// The built-in form read from the program's resources against the main database, repaired as a
// form file is; raises as OpenRWF does when it does not match.
core::Owned<reportwriter::tFSCol> LoadBuiltInForm(bool stations);

void hnd_ExecRWF(core::tEventCall& call);
void hnd_ExecLoadedRWF(core::tEventCall& call);

// The two handlers and the built-in forms; InitProjectTop calls it.
void InitReportRun();
void DoneReportRun();

}  // namespace project_top

#endif  // PROJECT_TOP_REPORT_RUN_H_
