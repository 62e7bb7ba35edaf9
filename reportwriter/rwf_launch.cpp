// The report-form launcher with its export-log wiring.
#include "reportwriter/rwf_launch.h"

#include "cellui/cellui.h"
#include "dialogs/dialogs.h"
#include "platform/env.h"
#include "print/print.h"
#include "reportwriter/rwf_exec.h"
#include "reportwriter/rwf_file.h"
#include "requests/requests.h"

namespace reportwriter {

namespace {

// Whether the form has parameters of its own to ask (the page numbers are the run's).
bool HasUserParams(dblayer::tMemRecord* params) {
  if (params == nullptr) return false;
  // Field numbers start at 1 and run up to and including FieldNum.
  for (int n = 1; n <= params->FieldNum(); ++n)
    if (!TechnicalField(params->FieldName(n))) return true;
  return false;
}

}  // namespace

bool ExecRWFFile(const std::string& name, dblayer::tSAB* selection, core::tStream* result, bool show) {
  core::Owned<tFSCol> form = OpenRWF(name);
  // Read now because the executor owns the form from SetForm on and is freed before the preview is
  // chosen.
  const bool graphic = (form->Options & kOptGraphicPreview) != 0;
  // Asked before the executor and the log entry exist, so a refusal leaves nothing to undo.
  if (dblayer::tMemRecord* params = form->Nodes()->Params();
      HasUserParams(params) && !requests::EnterUserParam(params, "Параметры отчета"))
    return false;
  core::Owned<tRWFExec> exec(CreateRWFExec());
  // The form is given away for good: release drops this function's hold and `true` passes
  // ownership, unlike the `false` in ExecLoadedRWFForm.
  exec->SetForm(form.release(), true);
  if (selection != nullptr) new tExternalSetFilter(dblayer::CopyRelTable(selection), exec.get(), true);
  core::tSObject* held = cellui::GetExportProtocoler(nullptr);
  // Gives the log back on every way out, early returns and exceptions included.
  struct tUnlock {
    core::tSObject*& held;
    ~tUnlock() { cellui::UnlockExportProtocoler(held); }
  } unlock{held};
  auto* logger = dynamic_cast<cellui::tAbsExportProtocoler*>(held);
  // Without a log, or with an object of another type, the run goes on unlogged and the report
  // follows `result` or `show`.
  if (logger != nullptr) {
    logger->SetSourceName(name);
    if (auto* log = dynamic_cast<print::tExportProtocoler*>(logger)) log->FileType = print::kFileTypeText;
    // The name and file type are set before the start; a log that refuses ends the call before the
    // form runs.
    if (!logger->StartExport()) return false;
    new tFDRecProtocol(exec.get(), logger);  // goes with the executor or the log
  }
  core::Owned<core::tStream> output(new core::tRamStream(1, 0x8000));
  exec->SetResult(output.get());
  try {
    // Both handlers cancel the log entry, but the user's interrupt becomes a quiet false while any
    // other failure goes on to the caller.
    exec->ExecuteOnce();
  } catch (const core::EUserInterrupt&) {
    if (logger != nullptr) logger->CancelExport();
    return false;
  } catch (...) {
    if (logger != nullptr) logger->CancelExport();
    throw;
  }
  // Frees the executor, and the form with it, before the stream it wrote to is rewound and read.
  exec.reset();
  output->Seek(0);
  // The log comes first: when there is one, neither `result` nor `show` is looked at and the log's
  // answer is returned.
  if (logger != nullptr) return logger->FinishExportData(output.get());
  if (result != nullptr) {
    result->CopyFrom(*output, output->GetSize());
  } else if (show) {
    const std::string file = core::GetTempFileName({}, "rpt");
    if (file.empty()) core::RaiseLogged("Не удалось создать временный файл отчета.");
    {
      // The inner braces close this stream, so that the viewer opens a finished file.
      core::tDosStream out(file, core::kStreamCreateMode);
      out.CopyFrom(*output, output->GetSize());
    }
    if (graphic) {
      // The preview is done with the file when it returns.
      const size_t slash = name.find_last_of("\\/");
      // Deletes the temporary file when the preview returns or raises; the text viewer's branch
      // below deletes nothing here.
      struct tDrop {
        const std::string& file;
        ~tDrop() { platform::GetEnv().DeleteFile(core::OsFileName(file)); }
      } drop{file};
      // The title is the name without its folder: "C:\forms\sales.rwf" gives "sales.rwf".
      print::OpenPreviewWindowFile(name.substr(slash == std::string::npos ? 0 : slash + 1), file);
    } else {
      dialogs::ViewTemporaryReport(file);
    }
  }
  return true;
}

core::tStream* ExecLoadedRWFForm(tFSCol& form, dblayer::tSAB* selection, bool& cancelled) {
  cancelled = false;
  if (dblayer::tMemRecord* params = form.Nodes()->Params();
      HasUserParams(params) && !requests::EnterUserParam(params, "Параметры отчета")) {
    cancelled = true;
    return nullptr;
  }
  core::Owned<tRWFExec> exec(CreateRWFExec());
  // `false` leaves the form with the caller, so it outlives this executor and can be run again.
  exec->SetForm(&form, false);
  if (selection != nullptr) new tExternalSetFilter(dblayer::CopyRelTable(selection), exec.get(), true);
  core::Owned<core::tStream> output(new core::tRamStream(1, 0x8000));
  exec->SetResult(output.get());
  try {
    exec->ExecuteOnce();
  } catch (const core::EUserInterrupt&) {
    // The stream is still returned, holding what was written before the interrupt.
    cancelled = true;
  }
  // Not rewound here, in contrast to ExecRWFFile: the position is where the run left it.
  return output.release();
}

void hnd_ExecLoadedRWF(core::tEventCall& call) {
  auto* rec = static_cast<cellui::tEvent_ExecLoadedRWF*>(call.Data);
  auto* form = dynamic_cast<tFSCol*>(rec->Form);
  // A form of another class leaves the event unhandled and the record untouched.
  if (form == nullptr) return;
  call.Handled = true;
  rec->Result = ExecLoadedRWFForm(*form, dynamic_cast<dblayer::tSAB*>(rec->Selection), rec->Cancelled);
}

void hnd_ExecRWF(core::tEventCall& call) {
  auto* rec = static_cast<cellui::tEvent_ExecRWF*>(call.Data);
  // Set before the run, so the event counts as handled even when the run raises.
  call.Handled = true;
  rec->Ran = ExecRWFFile(rec->Name, dynamic_cast<dblayer::tSAB*>(rec->Selection), nullptr, true);
}

void InstallRWFLauncher() {
  core::InstallAppEventHandler(cellui::kEvExecRWF, core::Proc2EventHandler(&hnd_ExecRWF));
  core::InstallAppEventHandler(cellui::kEvExecLoadedRWF, core::Proc2EventHandler(&hnd_ExecLoadedRWF));
}
// Must name the same events and handlers as InstallRWFLauncher; a pair added there needs its
// removal here.
void RemoveRWFLauncher() {
  core::RemoveAppEventHandler(cellui::kEvExecRWF, core::Proc2EventHandler(&hnd_ExecRWF));
  core::RemoveAppEventHandler(cellui::kEvExecLoadedRWF, core::Proc2EventHandler(&hnd_ExecLoadedRWF));
}

}  // namespace reportwriter
