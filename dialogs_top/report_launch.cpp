// The desk menu's report launchers.
#include "dialogs_top/report_launch.h"

#include <algorithm>

#include "browsers/browsers.h"
#include "core/file_open.h"
#include "core/files.h"
#include "dataentry/dataentry.h"
#include "dialogs/dialogs.h"
#include "forms/diagram.h"
#include "platform/env.h"
#include "platform/last_error.h"
#include "print/print.h"
#include "print/export_log.h"
#include "print/preview_export.h"
#include "print/template_report.h"
#include "print_top/print_top.h"
#include "project/project.h"
#include "reportwriter/reportwriter.h"
#include "requests/requests.h"

namespace dialogs_top {

namespace rw = reportwriter;

// Launches what a desk menu item points to: report programs, report forms, template reports and
// diagrams. InstallReportLaunchers registers one function per kind. Both report kinds built on a
// form go through RunRpForm, which narrows the form to the sender browser's records, runs it into
// memory, writes the file and then shows it. A template report runs the same way with a dummy
// target and hands the data file to the template builder. A diagram is calculated into a temporary
// display file for the viewer. The hook, opener and settings are process-wide, so a change affects
// later runs as well.
VT_DEFINE_CLASS(tNoSoDummyExport, cellui::tDummyExport, 0)
VT_DEFINE_CLASS(tExternalOrderFilter, core::tSObject, 0)

namespace {

// Null means that the base class alone decides in DoPrepareForImport.
tTemplatePrepareHook g_template_prepare = nullptr;

// The static inside the function is built on first use, so callers do not depend on the order of
// global construction. The reference lets SetReportWriterOpener swap the value in place.
tReportWriterOpener& WriterOpener() {
  static tReportWriterOpener opener;
  return opener;
}

// Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the folder is empty.
// "RWF\a.rwf" gives "RWF\".
std::string FolderOf(const std::string& name) { return name.substr(0, name.find_last_of("\\/") + 1); }
std::string BareName(const std::string& name) {
  const size_t slash = name.find_last_of("\\/");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The upper-case extension without its dot; empty without one.
std::string ExtensionWord(const std::string& name) {
  const size_t slash = name.find_last_of("\\/"), dot = name.rfind('.');
  // A dot before the last separator belongs to a folder: "a.b/c" has no extension, while
  // "a.b/c.rtf" gives "RTF".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return core::UpperCase(name.substr(dot + 1));
}

// A name a report gives its result: one bare name in the result's folder.
bool BareResultName(const std::string& name) {
  // "." and ".." hold no separator but name folders, so they need their own test.
  if (name.empty() || name == "." || name == "..") return false;
  // The colon rules out drive prefixes. The cast to unsigned char matters for letters outside
  // ASCII: as negative chars they would be below 0x20 and be refused.
  return name.find_first_of("\\/:") == std::string::npos &&
         std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// The selection's equality condition; element 0 is the record's number.
constexpr int kEqualCondition = 2;

bool HasUserParams(dblayer::tMemRecord* params) {
  if (params == nullptr) return false;
  // Fields count from 1. A form whose parameters are all technical runs without asking the user.
  for (int n = 1; n <= params->FieldNum(); ++n)
    if (!rw::TechnicalField(params->FieldName(n))) return true;
  return false;
}

// A name relative to the current folder made whole, in the system's spelling with "/".
std::string Absolute(const std::string& name) {
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return name;
  std::string folder = core::SystemFileName(core::CurrentDirectory());
  // The separator is added only where it is missing, so the root folder does not turn into "//".
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + name;
}

// Writes the report into the file: appended to a kept file unless it is to start anew.
void WriteOutput(const std::string& file, core::tStream& output, bool append) {
  // Tested before the open, because opening in create mode would make the file exist and hide
  // which case this was.
  const bool exists = core::FileExists(file);
  core::tDosStream out(file, exists ? core::kOpenReadWriteShareAll : core::kStreamCreateMode);
  // A kept file grows at its end or is cut to nothing first. Without the cut, a shorter new report
  // would leave the tail of the old one behind it.
  if (exists) {
    if (append) out.Seek(out.GetSize());
    else out.Truncate();
  }
  // The run leaves the stream standing after what it wrote; the copy has to start at the
  // beginning.
  output.Seek(0);
  out.CopyFrom(output, output.GetSize());
}

// The kept result takes the name the report chose, in its own folder: one rename (over an
// older file of that name in one step); the user may retry while another program holds it.
void RenameResult(std::string& file, const std::string& name) {
  // A refused name is only reported. The result stays under its present name and the run still
  // counts as done.
  if (!BareResultName(name)) {
    core::MessageBox(core::Format(kMsgBadResultName, name.c_str()), cellui::mfError | cellui::mfOKButton);
    return;
  }
  const std::string target = FolderOf(file) + name;
  if (target == file) return;
  platform::Env& env = platform::GetEnv();
  // Each retry tests the target again, since it may have appeared or gone while the message stood
  // open.
  for (;;) {
    const std::string from = core::OsFileName(file), to = core::OsFileName(target);
    const uint32_t code = core::FileExists(target) ? env.ReplaceFile(from, to) : env.RenameFile(from, to);
    if (code == 0) {
      // The caller's name changes only after the rename worked, so it goes on naming the file that
      // holds the result.
      file = target;
      return;
    }
    const std::string text = core::Format(kMsgRenameBusy, platform::SysErrorMessage(code).c_str());
    if (core::MessageBox(text, cellui::mfError | cellui::mfYesButton | cellui::mfNoButton) != cellui::cmYes) return;
  }
}

// The browser of a 550, its table an engine table.
browsers::tZnBrowser* SenderBrowser(const tDeskMenuChoice* choice) {
  // The sender is looked at only for this command; one of another class gives null, and the
  // callers then run without a selection.
  if (choice == nullptr || choice->Command != cmBrwDeskMenuChoice) return nullptr;
  return dynamic_cast<browsers::tZnBrowser*>(choice->Sender);
}

// The deletion's answer is dropped, so callers cannot tell whether the file went. An empty name is
// skipped.
void Unlink(const std::string& file) {
  if (!file.empty()) platform::GetEnv().DeleteFile(core::OsFileName(file));
}

// The preview ends what the user does not print with the silent interrupt: the run was done.
void Preview(const std::function<void()>& show) {
  // Only the user's interrupt is swallowed; other exceptions reach the caller.
  try {
    show();
  } catch (const core::EUserInterrupt&) {
  }
}

// The executor prints the photo of a table the database's photo map keeps photos in.
bool PhotoTable(dblayer::TSubSchema* table) {
  return table != nullptr &&
         dataentry::GetPhotoSubInfo(nullptr, table->GetSubSchemaName(), nullptr) == dataentry::kPhotoPhotoTable;
}

}  // namespace

// Files -------------------------------------------------------------------------------------------

void CheckFilesExist(const std::vector<std::string>& names, size_t last) {
  // The index last is inclusive and is clipped to the list, so an empty list passes. The first
  // missing file raises and the rest are not looked at.
  for (size_t i = 0; i <= last && i < names.size(); ++i)
    if (!core::FileExists(names[i])) core::Raise(core::EError(core::Format(kMsgFileNotFound, names[i].c_str())));
}

// One object for the whole process, handed out by reference. RunRpForm reads Overwrite from it at
// the moment it writes a kept result.
tReportRunSettings& ReportRunSettings() {
  static tReportRunSettings settings;
  return settings;
}

tResultOpeners& ResultOpeners() {
  static tResultOpeners openers;
  return openers;
}

void ShowResult(const std::string& file, int verb) {
  platform::Env& env = platform::GetEnv();
  const std::string path = core::OsFileName(Absolute(file));
  std::vector<std::string> tries;
  // Editing tries the editor first and falls back to the plain opener; other verbs go straight to
  // the opener.
  if (verb == kVerbEdit) tries.push_back(ResultOpeners().Edit);
  tries.push_back(ResultOpeners().Open);
  uint32_t code = 0;
  std::string last;
  for (const std::string& opener : tries) {
    last = opener;
    std::string program;
    code = env.FindProgram(opener, &program);
    // A program not found leaves its code in place, so the message has it if no further opener is
    // left.
    if (code != 0) continue;
    platform::ProcessStart start;
    start.argv = {program, path};
    start.null_input = true;
    code = env.StartDetachedProcess(start);
    if (code == 0) return;
  }
  // Reached only when nothing started. Name and code belong to the last attempt: if Edit is not
  // found and Open fails to start, the message gives Open and its start code.
  core::Raise(core::EError(core::Format(kMsgOpenerFailed, last.c_str(), code)));
}

// The template target ------------------------------------------------------------------------------

tNoSoDummyExport::tNoSoDummyExport() { ExportType = 7; }

bool tNoSoDummyExport::DoPrepareForImport(core::tSObject* source, void* arg) {
  // Set before the checks, so the base class and the hook see 1 while they run. A refusal or an
  // exception puts it back to 0.
  Completed = 1;
  try {
    // The hook is asked only after the base class has agreed.
    if (!tDummyExport::DoPrepareForImport(source, arg) ||
        (g_template_prepare != nullptr && !g_template_prepare(source, this))) {
      Completed = 0;
      return false;
    }
  } catch (...) {
    Completed = 0;
    throw;
  }
  return true;
}

tTemplatePrepareHook SetTemplatePrepareHook(tTemplatePrepareHook hook) {
  // After the swap the parameter holds the former hook, which is returned so that a caller can put
  // it back later.
  std::swap(hook, g_template_prepare);
  return hook;
}

bool BDImportPrepare(core::tSObject* source, cellui::tExport* target) { return source != nullptr && target != nullptr; }

// The browser's order --------------------------------------------------------------------------------

tExternalOrderFilter::tExternalOrderFilter(core::tSObject* exec, dblayer::TAZnTable* browser_table,
                                           core::tSObject* browser)
    : Browser(browser_table), exec_(exec), browser_(browser) {
  using H = core::tEventHandler;
  // RunRpForm creates the filter with new and keeps no pointer to it. The two close events are
  // what end its life, through hnd_Gone.
  core::InstallEventHandler(exec_, rw::kEvNodeStateCreated, H::Of<&tExternalOrderFilter::hnd_NodeStateCreated>(this));
  core::InstallEventHandler(exec_, core::kEvClose, H::Of<&tExternalOrderFilter::hnd_Gone>(this));
  if (browser_ != nullptr) core::InstallEventHandler(browser_, core::kEvClose, H::Of<&tExternalOrderFilter::hnd_Gone>(this));
}

// After hnd_Gone the pointers are already null and this second Detach does nothing.
tExternalOrderFilter::~tExternalOrderFilter() { Detach(); }

void tExternalOrderFilter::Detach() {
  using H = core::tEventHandler;
  if (exec_ != nullptr) {
    // The removals mirror the constructor's installs one for one; a handler added there must be
    // removed here, or it would call an object that is gone.
    core::RemoveEventHandler(exec_, rw::kEvNodeStateCreated, H::Of<&tExternalOrderFilter::hnd_NodeStateCreated>(this));
    core::RemoveEventHandler(exec_, core::kEvClose, H::Of<&tExternalOrderFilter::hnd_Gone>(this));
  }
  if (browser_ != nullptr) core::RemoveEventHandler(browser_, core::kEvClose, H::Of<&tExternalOrderFilter::hnd_Gone>(this));
  // Clearing the pointers makes a repeated call harmless, and the null Browser tells the other
  // handlers to do nothing.
  exec_ = browser_ = nullptr;
  Browser = nullptr;
}

void tExternalOrderFilter::hnd_Gone(core::tEventCall& call) {
  // The event is passed on first, because the object disposes of itself below and its members may
  // not be touched after that.
  core::PassEvent(call);
  // Whichever goes first ends the filter; the node states it watches go with the executor.
  Detach();
  core::tSObject* self = this;
  core::DisposeObject(self);
}

void tExternalOrderFilter::hnd_NodeStateCreated(core::tEventCall& call) {
  core::PassEvent(call);
  auto* state = static_cast<rw::tFDItemDS*>(call.Data);
  if (Browser == nullptr || state == nullptr || state->Node == nullptr) return;
  // Only nodes flagged for outer sorting take the browser's order; the others keep their own
  // sorting.
  if ((state->Node->Flags & rw::kNodeOuterSort) == 0) return;
  core::InstallEventHandler(state, rw::kEvSortSet, core::tEventHandler::Of<&tExternalOrderFilter::hnd_SortSet>(this));
}

void tExternalOrderFilter::hnd_SortSet(core::tEventCall& call) {
  if (Browser == nullptr) {
    core::PassEvent(call);
    return;
  }
  // Set before the early returns, so a table too short to need sorting is claimed too and keeps
  // its present order.
  call.Handled = true;
  auto* sort = static_cast<rw::tEvent_SortSet*>(call.Data);
  dblayer::TTabSelect1* t = sort->Table;
  if (t == nullptr || t->tItemNum() < 2) return;
  // Field numbers are signed: the absolute value is the field, and the sign is a flag split off
  // for SetSortFieldByNum below.
  const std::vector<int16_t>& browser_fields = Browser->SortFields();
  // Sorting on fields of joined records needs the browser's join on the node's table.
  if (auto* compound = dynamic_cast<dblayer::tGRecord*>(Browser->Rec())) {
    // Fields past the first record's count belong to joined records. If the first record has 12
    // fields, a sort on 15 or -15 needs the join, while -12 does not.
    const int first = compound->GetSubRec(1) != nullptr ? compound->GetSubRec(1)->FieldNum() : compound->FieldNum();
    if (std::any_of(browser_fields.begin(), browser_fields.end(), [&](int16_t f) { return std::abs(f) > first; }))
      t->CopyMerge(Browser);
  }
  std::vector<int16_t> order;
  // Zero is skipped and a repeated field is dropped whatever its sign, so the first mention fixes
  // both place and sign.
  const auto add = [&](int16_t f) {
    if (f == 0) return;
    if (std::none_of(order.begin(), order.end(), [&](int16_t o) { return std::abs(o) == std::abs(f); })) order.push_back(f);
  };
  const dblayer::tFieldList* node_fields = sort->State->Node->SortFields();
  // Fields the node does not sort on come first, then the node's own with the node's signs.
  // Browser 3, -5, 7 with node 5, 2 gives 3, 7, 5, 2: the browser's -5 gives way to the node's 5.
  for (int16_t f : browser_fields) {
    const bool in_node = node_fields != nullptr &&
                         std::any_of(node_fields->fields.begin(), node_fields->fields.end(),
                                     [&](int16_t n) { return std::abs(n) == std::abs(f); });
    if (!in_node) add(f);
  }
  if (node_fields != nullptr)
    for (int16_t f : node_fields->fields) add(f);
  if (order.empty()) return;
  // The old sorting is dropped before the new fields are set, since they are given one by one.
  t->UnSort();
  for (int16_t f : order) t->SetSortFieldByNum(f < 0 ? -f : f, f < 0);
  t->Sort();
}

// Report forms ---------------------------------------------------------------------------------------

void PrepareViewer(const std::string& file, cellui::tWindow* viewer, cellui::tAbsExportProtocoler* log) {
  if (viewer == nullptr || log == nullptr) return;
  auto* handler = new print_top::thReportViewer(viewer, log);
  handler->SetFilename(file);
  handler->SetWindowTitle(log->GetSourceName());
}

bool RunRpForm(tRpFormRun& run) {
  // The answers are cleared first, so an early return leaves no result of a former run in a
  // structure used again.
  run.Done = false;
  run.Keep = false;
  run.Result.clear();
  core::Owned<rw::tFSCol> form = rw::OpenRWF(run.Report);
  // Giving up the parameter entry ends the run before an executor, a log or a file exists.
  if (dblayer::tMemRecord* params = form->Nodes()->Params();
      HasUserParams(params) && !requests::EnterUserParam(params, "Параметры отчета"))
    return false;
  // Copied now, because the form passes to the executor just below and this pointer is null from
  // then on.
  const uint16_t options = form->Options;
  core::Owned<rw::tRWFExec> exec(rw::CreateRWFExec());
  exec->SetForm(form.release(), true);
  browsers::tZnBrowser* browser = SenderBrowser(run.Choice);
  cellui::tView* sender = browser;
  // An explicit selection wins over the browser's. The filter gets a copy, so the caller's
  // selection remains its own.
  if (run.Selection != nullptr) {
    new rw::tExternalSetFilter(dblayer::CopyRelTable(run.Selection), exec.get(), true);
  } else if (browser != nullptr) {
    auto* table = dynamic_cast<dblayer::TAZnTable*>(browser->GetData());
    if (table != nullptr) {
      core::Owned<dblayer::tSAB> selection(dblayer::DBTableToRel(table));
      if ((options & rw::kOptOneRecord) != 0) {
        // Only the record the browser stands on.
        const int32_t physical = browser->CurrentPhysical();
        // Without a current record a one-record form has nothing to print, and the run ends here.
        if (physical <= 0) return false;
        selection->Select(engine::kLogicAnd, kEqualCondition, 0, &physical, nullptr);
      }
      new rw::tExternalSetFilter(selection.release(), exec.get(), true);
      // An unsorted browser adds no order filter, and the nodes sort as the form says.
      if (table->Sorted()) new tExternalOrderFilter(exec.get(), table, browser);
    }
  }
  // Held to the end of the function, because the viewing code at the bottom still reads the log.
  const dialogs_top::tHeldExportLog held(sender);
  cellui::tAbsExportProtocoler* log = held.Log();
  if (log != nullptr) {
    if (sender == nullptr) log->SetSourceName(run.Report);
    if (auto* plog = dynamic_cast<print::tExportProtocoler*>(log)) {
      plog->FileType = print::kFileTypeText;
      if (run.Choice != nullptr) plog->SetDeskmenuItem(&run.Choice->Item);
    }
    if (run.Target != nullptr) log->SetExporter(run.Target);
    // A log that refuses to start ends the run before the report is calculated.
    if (!log->StartExport()) return false;
    new rw::tFDRecProtocol(exec.get(), log);
  }
  // With a log, the log decides whether the file is kept. Without one, only a run marked Temporary
  // gives its file up.
  run.Keep = log != nullptr ? log->NeedSaveFile() : !run.Temporary;
  // The report is gathered in memory, so a run broken off halfway touches no file. It must outlive
  // the executor, which holds only a plain pointer to it.
  core::Owned<core::tStream> output(new core::tRamStream(1, 0x8000));
  exec->SetResult(output.get());
  bool done = false;
  // A target that refuses leaves done false, so it takes the same cancelling path as a user's
  // interrupt.
  try {
    // Run from the menu, the report itself is the target's source.
    if (run.Target == nullptr || run.Target->PrepareForImport(sender != nullptr ? static_cast<core::tSObject*>(sender) : exec.get())) {
      try {
        exec->ExecuteOnce();
        done = true;
      } catch (const core::EUserInterrupt&) {  // the user broke it off: logged as cancelled below
      }
    }
  } catch (...) {
    if (log != nullptr) log->CancelExport();
    throw;
  }
  const bool graphic = (options & rw::kOptGraphicPreview) != 0;
  // Both names come from the executor and have to be read before it is released below.
  const std::string chosen = exec->ResultName;
  const std::string default_name = run.Keep ? exec->GetDefaultResultName() : std::string();
  exec.reset();
  if (!done) {
    // Nothing of a broken-off run is written or renamed over an earlier result.
    if (log != nullptr) log->CancelExport();
    else if (run.Target != nullptr) run.Target->CloseImport(reinterpret_cast<intptr_t>(sender), 0);
    return false;
  }
  // The file: the form's own result, else a temporary one; written before the log takes it.
  if (run.Keep) {
    run.Result = Absolute(default_name);
    // Kept results pile up by default: a second run adds its text to the same file unless
    // Overwrite is set.
    WriteOutput(run.Result, *output, !ReportRunSettings().Overwrite);
  } else {
    run.Result = core::GetTempFileName(core::GetTempDir(), "rpt");
    if (run.Result.empty()) core::RaiseLogged("Не удалось создать временный файл отчета.");
    try {
      WriteOutput(run.Result, *output, false);
    } catch (...) {
      // A half-written temporary file is removed before the error goes on.
      Unlink(run.Result);
      throw;
    }
  }
  if (run.Target != nullptr) {
    // Completed is set before the import is closed, so the target can tell a finished run from a
    // broken one.
    run.Target->Completed = 1;
    run.Target->CloseImport(reinterpret_cast<intptr_t>(sender), 0);
  }
  if (log != nullptr) {
    output->Seek(0);
    log->FinishExportData(output.get());
  }
  // Set before renaming and showing: a failure from here on does not undo a run whose file is
  // written.
  run.Done = true;
  if (run.Keep && !chosen.empty()) RenameResult(run.Result, chosen);
  if (!run.Show) return true;
  if (log != nullptr) {
    if (graphic) {
      // The graphic preview reads the report back from the log's store by its content code, so the
      // temporary file is not needed.
      if (!run.Keep) Unlink(run.Result);
      core::Owned<core::tStream> stored(print_top::ReadStoredReport(log->GetContentCode()));
      if (stored != nullptr) Preview([&] { print::OpenPreviewWindowStm(log->GetSourceName(), stored.get(), log); });
    } else if (run.Keep) {
      dialogs::ViewReportEx(run.Result, [log](const std::string& name, cellui::tWindow* w, void*) {
        PrepareViewer(name, w, log);
      }, nullptr);
    } else {
      Unlink(run.Result);
      print_top::ViewReportDB(log);
    }
  } else if (graphic) {
    Preview([&] { print::OpenPreviewWindowFile(BareName(run.Report), run.Result); });
    // Here the preview reads the file itself, so it may go only after the call has returned.
    if (!run.Keep) Unlink(run.Result);
  } else if (!run.Keep) {
    dialogs::ViewTemporaryReport(run.Result);
  } else {
    dialogs::ViewReport(run.Result);
  }
  return true;
}

bool ExecRpForm(const tDeskMenuChoice& choice, const std::string& report, cellui::tExport* target, bool& keep,
                std::string& result, bool show) {
  tRpFormRun run;
  run.Choice = &choice;
  run.Report = report;
  run.Target = target;
  run.Show = show;
  const bool done = RunRpForm(run);
  // Copied only after a normal return; if the run throws, the caller's keep and result stay as
  // they were.
  keep = run.Keep;
  result = run.Result;
  return done;
}

void hnd_ftRepWForm(const tDeskMenuChoice& choice, const std::string& report) {
  bool keep = false;
  std::string result;
  ExecRpForm(choice, report, nullptr, keep, result, true);
}

void hnd_ftTemplRep(const tDeskMenuChoice& choice, const std::string& report, const std::string& list) {
  // The templates are settled before the report runs, so a bad list costs no calculation. The
  // first one decides the kind of document below.
  const std::vector<std::string> templates = CheckTemplateList(report, list);
  core::Owned<tNoSoDummyExport> target(new tNoSoDummyExport());
  target->StartTime = core::CurrentTime();
  bool keep = false;
  std::string data;
  // Not shown, because this result is only the data for the templates.
  if (!ExecRpForm(choice, report, target.get(), keep, data, false)) return;
  // Removes temporary data on every way out, an exception from the template step included; a kept
  // file stays. It refers to the string, which is declared earlier and so outlives it.
  struct tDropData {
    const std::string& data;
    bool keep;
    ~tDropData() {
      if (!keep) Unlink(data);
    }
  } drop{data, keep};
  const std::string extension = ExtensionWord(templates.front());
  const print::tTemplateKind kind = print::TemplateKindOf(templates.front());
  // The result is named after the form, in the current folder.
  const std::string output =
      print::CreateTemplateReport(data, templates, BareName(report), /*open=*/false);
  try {
    // A PDF is only opened; the other kinds try the editor first.
    ShowResult(output, kind == print::tTemplateKind::kPdf ? kVerbOpen : kVerbEdit);
  } catch (const core::EError& e) {
    const std::string prefix = kind == print::tTemplateKind::kPdf ? std::string(kMsgShowPdfFailed)
                               : kind == print::tTemplateKind::kSpreadsheet
                                   ? core::Format(kMsgShowFailed, "xls")
                                   : core::Format(kMsgShowFailed, "rtf");
    (void)extension;
    core::Raise(core::EError(prefix + e.what()));
  }
}

// Report programs and diagrams ---------------------------------------------------------------------

bool RunDiagramFile(const std::string& file, int number, dblayer::tSAB* selection, cellui::tView* view,
                    const dialogs::tDeskMenuItemRec* item) {
  int code = 0;
  std::unique_ptr<forms::tDiagram> diagram;
  try {
    diagram = forms::OpenDiagram(file, false, forms::GetFileID(), code);
  } catch (const std::exception& e) {
    // Errors that cannot be passed over go on to the caller; the rest turn into code 2 and a
    // message.
    if (!core::RemovableException(e)) throw;
    code = 2;
  }
  if (diagram == nullptr) {
    // No diagram with code 0 would have no reason to show, so it is reported as code 2 too.
    core::MessageBox(DiagramMessage(code == 0 ? 2 : code, file), cellui::mfError | cellui::mfOKButton);
    return false;
  }
  return ShowDiagram(*diagram, file, number, selection, view, item);
}

bool ShowDiagram(forms::tDiagram& diagram, const std::string& file, int number, dblayer::tSAB* selection,
                 cellui::tView* view, const dialogs::tDeskMenuItemRec* item) {
  std::unique_ptr<forms::tShowRes> shown = forms::CalcForm(diagram, selection);
  // Without a calculated diagram nothing has been created yet, so there is nothing to clean up.
  if (shown == nullptr) return false;
  shown->file_name = file;
  std::string display;
  // The system first reserves a unique name by creating the file; the extension is added by the
  // rename below, so "X" becomes "X.SHW".
  if (platform::GetEnv().CreateUniqueFile(core::OsFileName(core::GetTempDir()), "SHW", &display) != 0) {
    core::MessageBox(DiagramMessage(7, file), cellui::mfError | cellui::mfOKButton);
    return false;
  }
  // The viewer knows display files by their extension.
  const std::string named = display + ".SHW";
  if (platform::GetEnv().RenameFile(display, named) != 0) {
    Unlink(core::SystemFileName(display));
    core::MessageBox(DiagramMessage(7, file), cellui::mfError | cellui::mfOKButton);
    return false;
  }
  const std::string system_name = core::SystemFileName(named);
  bool ran = false;
  try {
    // Written anew: the display file is made by its own writer.
    Unlink(system_name);
    forms::OpenShowFile(system_name, 15360, shown);
    // The view is logged as an export of the diagram: the menu's item, the browser's table.
    const tHeldExportLog held(view);
    cellui::tAbsExportProtocoler* log = held.Log();
    if (log != nullptr) {
      if (view == nullptr) log->SetSourceName(file);
      if (auto* plog = dynamic_cast<print::tExportProtocoler*>(log); plog != nullptr && item != nullptr)
        plog->SetDeskmenuItem(item);
      if (!log->StartExport()) {
        // Returns from inside the block skip the final deletion, so the file has to be removed
        // here.
        Unlink(system_name);
        return false;
      }
      if (selection != nullptr) log->ProtocolObjects(selection);
    }
    // The log is closed according to the viewer's answer: finished if it ran, cancelled if not.
    ran = RunDiagramEx(system_name, number, view);
    if (log != nullptr) {
      if (ran) log->FinishExport();
      else log->CancelExport();
    }
  } catch (...) {
    Unlink(system_name);
    throw;
  }
  // The display file goes as soon as RunDiagramEx returns, so the viewer must have finished with
  // it by then.
  Unlink(system_name);
  return ran;
}

// The report writer's editor ----------------------------------------------------------------------

tReportWriterOpener SetReportWriterOpener(tReportWriterOpener opener) {
  // After the swap the parameter holds the former opener, returned for a later restore.
  std::swap(opener, WriterOpener());
  return opener;
}

void OpenReportWriterFile(const std::string& file) {
  // The report writer's own editor unless another was put in its place.
  reportwriter::OpenReportWriterFile(file, WriterOpener());
}

void OpenReportWriter() {
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  if (db == nullptr || db->Schema() == nullptr) return;
  std::string folder(db->Schema()->GetDataBasePath());
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  std::string existing;
  // The chosen folder is put directly before "*.RWF" below, so it has to end with a separator or
  // be empty.
  dialogs::ChooseExistDir(folder + "RWF", existing);
  std::string name;
  if (!dialogs::OpenDialog("Открыть отчет", existing + "*.RWF", 120, name, {}, true, 1024)) return;
  OpenReportWriterFile(name);
}

// The launchers --------------------------------------------------------------------------------------

void InstallReportLaunchers() {
  SetDeskMenuLauncher(dialogs::kDmReportProgram, [](const tDeskMenuChoice& c, const std::string& file,
                                                    const std::string& sub_name) {
    print_top::tListMessage message{c.Command, c.Sender};
    print_top::ExecuteListEx(file, sub_name, message, &c.Item);
  });
  SetDeskMenuLauncher(dialogs::kDmDiagram, [](const tDeskMenuChoice& c, const std::string& file, const std::string&) {
    // The selection stays null unless the sender is a browser over an engine table. It is owned
    // here and lent to the run, so it lives until the diagram has been shown.
    core::Owned<dblayer::tSAB> selection;
    if (browsers::tZnBrowser* b = SenderBrowser(&c))
      if (auto* table = dynamic_cast<dblayer::TAZnTable*>(b->GetData())) selection.reset(dblayer::DBTableToRel(table));
    RunDiagramFile(file, -1, selection.get(), c.Sender, &c.Item);
  });
  SetDeskMenuLauncher(dialogs::kDmReportForm, [](const tDeskMenuChoice& c, const std::string& file, const std::string&) {
    hnd_ftRepWForm(c, file);
  });
  SetDeskMenuLauncher(dialogs::kDmTemplateReport, [](const tDeskMenuChoice& c, const std::string& file,
                                                     const std::string& sub_name) { hnd_ftTemplRep(c, file, sub_name); });
  // From here on a template target refuses to prepare without a source; the hook stays until
  // RemoveReportLaunchers clears it.
  SetTemplatePrepareHook(&BDImportPrepare);
  rw::SetPhotoTableTest(&PhotoTable);
}

void RemoveReportLaunchers() {
  // The list must match the kinds installed above; one left out would keep its launcher after the
  // library's end.
  for (uint8_t kind : {dialogs::kDmReportProgram, dialogs::kDmDiagram, dialogs::kDmReportForm, dialogs::kDmTemplateReport})
    SetDeskMenuLauncher(kind, nullptr);
  SetTemplatePrepareHook(nullptr);
  rw::SetPhotoTableTest(nullptr);
}

}  // namespace dialogs_top
