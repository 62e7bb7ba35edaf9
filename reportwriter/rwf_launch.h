// Running a report form file for the program: the form's parameters asked, an executor over
// the database with an optional outside selection, the run logged in the export log when the
// database keeps one (the log's entry named after the file, its kind the report's, the records
// of the top nodes listed), the report handed to the log. Answers the window system's
// report-form event "E0KXNEWZ5" once installed.
#ifndef REPORTWRITER_RWF_LAUNCH_H_
#define REPORTWRITER_RWF_LAUNCH_H_

#include <string>

#include "core/core.h"
#include "dblayer/dblayer.h"

namespace reportwriter {

class tFSCol;

// Whether the form ran to its end. The user's refusal of the parameters, the log's refusal to
// start and the user's cancel end it quietly (false); a failing run raises. The report stays
// with the log; without a log it is written to `result` when one is given, else, with `show`,
// into a temporary file that the text viewer (or, for a form of the graphic option, the
// print preview) shows.
bool ExecRWFFile(const std::string& name, dblayer::tSAB* selection, core::tStream* result = nullptr,
                 bool show = false);

// A form already loaded (the caller's), run into a new memory stream, the caller's; none when
// the user refused the parameters. The user's cancel still answers the stream, cancelled.
core::tStream* ExecLoadedRWFForm(tFSCol& form, dblayer::tSAB* selection, bool& cancelled);

// The handlers of "E0KXNEWZ5" (cellui::tEvent_ExecRWF) and "EDCBTLF8X"
// (cellui::tEvent_ExecLoadedRWF); installed for the application by InstallRWFLauncher, taken
// off by RemoveRWFLauncher.
void hnd_ExecRWF(core::tEventCall& call);
void hnd_ExecLoadedRWF(core::tEventCall& call);
void InstallRWFLauncher();
void RemoveRWFLauncher();

}  // namespace reportwriter

#endif  // REPORTWRITER_RWF_LAUNCH_H_
