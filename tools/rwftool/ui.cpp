// rwftool ui: one window of the report-form editor over a form, on the terminal or headless
// under a script; what the window chose or changed is printed when it ends, and a changed form
// is saved in its file.
#include "tools/rwftool/ui.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "core/core.h"
#include "core/runtime_init.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "project/project.h"
#include "reportwriter/reportwriter.h"
#include "requests/requests.h"
#include "tools/headless_script/headless_script.h"
#include "tools/program_start/program_start.h"

namespace rwftool {

namespace {

// Runs one editor window chosen by /SHOW: and reports its outcome as text and an exit status.
// RunUi has ParseUiOptions fill g_ui, starts the screen and units, and installs MakeApp, whose
// tUiAppObject calls Show. Show opens the form when the window needs one, runs the dialog, and
// writes the form back only after acceptance. Results gather in g_out through Out and leave
// together through FlushOut, before the units are ended in reverse order.
struct UiOptions {
  program_start::tScreenOptions screen;
  std::string database;
  std::string form;
  std::string show;
  std::string out_file;
  int line = 1;
  int field = 1;
  int row = 5;
  bool read_only = false;
};

UiOptions g_ui;
headless_script::tScriptRun g_run;
std::string g_out;

void Say(const std::string& utf8) { platform::WriteStdErr(utf8 + "\n"); }
void Out(const std::string& cp866) { g_out += core::OemToUtf8(cp866) + "\n"; }
// The collected text is already UTF-8 and goes out byte for byte; only the file name is turned
// into CP866.
void FlushOut() {
  if (g_ui.out_file.empty()) {
    platform::WriteStdOut(g_out);
    return;
  }
  core::tDosStream s(core::Utf8ToOem(g_ui.out_file), core::kStreamCreateMode);
  s.WriteRaw(g_out.data(), g_out.size());
}

// Raises an error instead of returning null, so callers dereference the result unchecked.
core::Owned<reportwriter::tFSCol> OpenForm() {
  core::Owned<core::tResourceFile> file;
  reportwriter::tReadResult result;
  core::Owned<reportwriter::tFSCol> form = reportwriter::OpenRForm(core::Utf8ToOem(g_ui.form), true, file, result);
  if (form == nullptr) core::RaiseLogged("Некорректный файл отчета.");
  return form;
}

// Writes over the file named by /FORM:, so it is called only once a dialog has been accepted.
void SaveForm(reportwriter::tFSCol& form) {
  reportwriter::SaveRWF(form, core::Utf8ToOem(g_ui.form));
  Out("сохранен");
}

// Turns the 1-based options into 0-based positions: /LINE:2 /FIELD:3 gives Line(1)->Field(2). The
// line is checked before its field count is read, and an empty slot counts as no field, so the
// result is never null. A value that is not a number arrives as 0 from atoi and is refused here.
reportwriter::tARField* FieldOf(reportwriter::tFSCol& form) {
  if (g_ui.line < 1 || g_ui.line > form.Count()) core::RaiseLogged("Нет такой строки.");
  reportwriter::tFFStr* line = form.Line(g_ui.line - 1);
  if (g_ui.field < 1 || g_ui.field > line->Count() || line->Field(g_ui.field - 1) == nullptr)
    core::RaiseLogged("Нет такого поля.");
  return line->Field(g_ui.field - 1);
}

// The outline with every node's fields, nodes expanded and field groups collapsed.
void ShowOutline(reportwriter::tFSCol& form) {
  using namespace reportwriter;
  core::Owned<cellui::tDialog> d(new cellui::tDialog(cellui::tRect{{5, 2}, {74, 20}}, "Узлы и поля отчета"));
  auto* h = new cellui::tScrollBar(cellui::tRect{{2, 17}, {66, 18}});
  d->Insert(h);
  auto* v = new cellui::tScrollBar(cellui::tRect{{68, 1}, {69, 17}});
  d->Insert(v);
  auto* outline = new tFDOutline(cellui::tRect{{1, 1}, {68, 17}}, &form, h, v, true);
  // Set before Refresh, so that the outline is rebuilt with the nodes expanded. The flags change
  // the form in memory, which this window never saves.
  for (int i = 0; i < form.Nodes()->Count(); ++i) form.Nodes()->Node(i)->Flags |= kNodeExpanded;
  outline->Refresh();
  d->Insert(outline);
  outline->Select();
  cellui::Desktop()->ExecView(d.get());
  std::string text;
  // The outline fills the string through its address; it must be asked before the dialog holding
  // it is destroyed.
  cellui::Message(outline, cellui::evBroadcast, cmOutlineItemText, reinterpret_cast<uintptr_t>(&text));
  Out(text);
  // Ownership is given up first, so that d does not delete the dialog a second time.
  cellui::tView* view = d.release();
  cellui::DestroyView(view);
}

// An input line equipped with the character table on the given screen row.
void ShowChars() {
  // Keeps the dialog between rows 0 and 23: /ROW:5 gives 2 to 6 with the input line at 4, /ROW:1
  // is raised to 3 and gives 0 to 4, /ROW:30 is lowered to 22 and gives 19 to 23.
  const int16_t row = int16_t(std::max(3, std::min(g_ui.row, 22)));
  core::Owned<cellui::tDialog> d(
      new cellui::tDialog(cellui::tRect{{10, int16_t(row - 3)}, {60, int16_t(row + 1)}}, "Строка"));
  auto* line = new cellui::tInputLine(cellui::tRect{{2, 2}, {40, 3}}, 255);
  d->Insert(line);
  reportwriter::InstallAsciiTab(line);
  line->Select();
  cellui::Desktop()->ExecView(d.get());
  std::string codes;
  // The cast through uint8_t keeps bytes above 127 positive: where char is signed, byte 0x80 would
  // otherwise print as -128 and not 128.
  for (char c : line->Data) codes += (codes.empty() ? "" : " ") + std::to_string(int(uint8_t(c)));
  Out("коды: " + codes);
  cellui::tView* view = d.release();
  cellui::DestroyView(view);
}

// A cancelled dialog returns before SaveForm, leaving the file as it was, and does not count as a
// failure. A raised error goes up to tUiAppObject::Run, which does count it.
void Show() {
  using namespace reportwriter;
  if (g_ui.show == "functions") {
    const std::string item = SelectHelpItem();
    Out(item.empty() ? "отказ" : item + " -> " + ExtractTemplateOfCall(item));
    return;
  }
  if (g_ui.show == "chars") {
    ShowChars();
    return;
  }
  core::Owned<tFSCol> form = OpenForm();
  if (g_ui.show == "nodes") {
    if (!ExecNodeEditor(form, g_ui.read_only)) {
      Out("отказ");
      return;
    }
    Out("принят");
    SaveForm(*form);
  } else if (g_ui.show == "outline") {
    ShowOutline(*form);
  } else if (g_ui.show == "line") {
    if (!ExecLineDialog(*form, g_ui.line - 1, g_ui.read_only)) {
      Out("отказ");
      return;
    }
    Out(core::Format("принят: вид %u, положение %u", form->Line(g_ui.line - 1)->StrKind,
                     form->Line(g_ui.line - 1)->StrFlags));
    SaveForm(*form);
  } else if (g_ui.show == "font") {
    // The pointer leads into the form, so what the dialog changes in the field is what SaveForm
    // writes.
    tARField* f = FieldOf(*form);
    if (!SelectFont(*f, g_ui.read_only)) {
      Out("отказ");
      return;
    }
    Out(core::Format("шрифт: флаги %u, интервал %.2Lf, цвет \"%s\"", f->Font.Flags, f->Font.Interval, f->Font.Color.c_str()));
    SaveForm(*form);
  } else if (g_ui.show == "position") {
    tARField* f = FieldOf(*form);
    if (!EditFieldPos(*f, g_ui.read_only)) {
      Out("отказ");
      return;
    }
    Out(core::Format("положение: вид %u, X %d, Y %d, не сдвигать %u", f->PosKind, int(f->OffsetX), int(f->OffsetY),
                     f->KeepPos));
    SaveForm(*form);
  } else if (g_ui.show == "field") {
    // A field of the line, or a new one one place past its last field.
    if (g_ui.line < 1 || g_ui.line > form->Count()) core::RaiseLogged("Нет такой строки.");
    tFFStr* line = form->Line(g_ui.line - 1);
    // With three fields in the line, /FIELD:3 edits the last and /FIELD:4 adds one, while /FIELD:5
    // is no addition and is refused by FieldOf. In a line without fields /FIELD:1 adds the first.
    const bool add = g_ui.field == line->Count() + 1;
    if (!add) FieldOf(*form);
    const bool accepted = add ? AddFFEl(*form, g_ui.line - 1, g_ui.field - 1)
                              : EditFFEl(*form, g_ui.line - 1, g_ui.field - 1, g_ui.read_only);
    if (!accepted) {
      Out("отказ");
      return;
    }
    // Looked up after acceptance, because an added field has no place in the line earlier.
    tARField* f = line->Field(g_ui.field - 1);
    Out(core::Format("принят: %s \"%s\"", f->ClassName(), f->Name.c_str()));
    SaveForm(*form);
  } else {
    Out("Неизвестный показ " + g_ui.show);
  }
}

class tUiAppObject : public cellui::tAppObject {
 public:
  void Run() override {
    cellui::tApplicationRun run;
    auto* app = new cellui::TApplication();
    run.Keep(app);
    app->Init();
    // Caught here, a core::Exception does not unwind through ExecuteTool; its message joins the
    // collected output.
    try {
      Show();
    } catch (const core::Exception& e) {
      Out(e.Message());
      failed = true;
    }
  }
  // Static because RunUi holds no pointer to the object, yet reads the flag after the run.
  static inline bool failed = false;
};

// The event's Data is the address of the caller's object pointer, which receives the new object;
// nothing here keeps or deletes it.
void MakeApp(core::tEventCall& call) {
  *static_cast<cellui::tAppObject**>(call.Data) = new tUiAppObject();
  call.Handled = true;
}

// -1: asked for the usage; 0: wrong.
int ParseUiOptions(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Option names match in any case through this copy, while values are cut from the original, so
    // file names keep their case. The substr offsets are prefix lengths: 6 for /SHOW:, 4 for /DB:.
    const std::string up = core::UpperCase(a);
    auto value = [&](const char* prefix) { return up.rfind(prefix, 0) == 0; };
    if (a == "--help" || a == "-h" || a == "/?") return -1;
    if (g_ui.screen.Take(a, up)) continue;
    if (up == "/READONLY") g_ui.read_only = true;
    else if (value("/SHOW:")) g_ui.show = core::LowerCase(a.substr(6));
    else if (value("/DB:")) g_ui.database = a.substr(4);
    else if (value("/FORM:")) g_ui.form = a.substr(6);
    else if (value("/OUT:")) g_ui.out_file = a.substr(5);
    else if (value("/LINE:")) g_ui.line = std::atoi(a.substr(6).c_str());
    else if (value("/FIELD:")) g_ui.field = std::atoi(a.substr(7).c_str());
    else if (value("/ROW:")) g_ui.row = std::atoi(a.substr(5).c_str());
    else {
      Say("rwftool ui: unknown option " + a + "; see rwftool ui --help");
      return 0;
    }
  }
  const bool needs_form = g_ui.show != "functions" && g_ui.show != "chars";
  if (g_ui.show.empty() || (needs_form && g_ui.form.empty())) {
    Say("rwftool ui: /SHOW: and, but for functions and chars, /FORM: are needed; see rwftool ui --help");
    return 0;
  }
  return 1;
}

}  // namespace

std::string UiUsage() {
  return program_start::WithScriptUsage(
      "rwftool ui - a window of the report-form editor\n"
      "\n"
      "Usage: rwftool ui /SHOW:what [/DB:DB.ZST] [/FORM:FILE.RWF] [/LINE:n] [/FIELD:n] [/ROW:n]\n"
      "                  [/READONLY] [/CONSOLE:TERM|/CONSOLE:HEADLESS] [/SCRIPT:file] [/DUMP:dir]\n"
      "                  [/OUT:file]\n"
      "\n"
      "  /SHOW:nodes     the node editor; \"Принять\" saves the form\n"
      "  /SHOW:outline   the nodes with their fields under \"Поля узла\"; the focused item is printed\n"
      "  /SHOW:functions the formula function list; the chosen item and its call are printed\n"
      "  /SHOW:chars     an input line with the character table (Ctrl+K) on screen row /ROW:n;\n"
      "                  the codes typed are printed\n"
      "  /SHOW:line      the line dialog of line /LINE:n; \"Принять\" saves the form\n"
      "  /SHOW:font      the font dialog of field /FIELD:n of line /LINE:n; saved when accepted\n"
      "  /SHOW:position  the position dialog of that field; saved when accepted\n"
      "  /SHOW:field     the field dialog of that field, or of a new field when /FIELD:n is one\n"
      "                  past the line's last; saved when accepted\n"
      "  /DB:file           the database description the form's tables are found in\n"
      "  /READONLY          the window only shows\n"
      "  /CONSOLE:TERM      draws on the terminal (the default when there is one)\n"
      "  /CONSOLE:HEADLESS  draws into an in-memory screen of 80x25\n"
      "  /SCRIPT:file       headless, driven by the keys and checks of the script file\n"
      "  /DUMP:dir          where the script's \"dump\" lines write the screen\n"
      "  /OUT:file          what is printed goes to the file (UTF-8) instead of standard output\n");
}

int RunUi(int argc, char** argv) {
  switch (ParseUiOptions(argc, argv)) {
    case -1:
      program_start::WriteUsage(UiUsage());
      return 0;
    case 0:
      return 2;
  }
  headless_script::tProgramScreen screen;
  if (!program_start::StartWindowTool(screen, g_ui.screen, "rwftool ui",
                                      program_start::ToolVersionInfo("RWFTOOL", "", 0, __DATE__)))
    return 2;
  requests::InitRequests();
  browsers::InitProjectMap();
  reportwriter::InitReportWriter();
  int status = 0;
  dblayer::TSubd* db = nullptr;
  try {
    // Made unarmed and armed only after znInstallEx has returned; without /DB: it stays unarmed.
    program_start::tEngineLeave leave(false);
    if (!g_ui.database.empty()) {
      const std::string file = core::Utf8ToOem(g_ui.database);
      dblayer::znInstallEx(file, 1, 1);
      leave.Arm();
      db = dblayer::DataBaseOpen(file, true);
      if (db == nullptr) core::RaiseLogged("База данных не открыта.");
    }
    // Must be in place before ExecuteTool, since Show is reached only through the object MakeApp
    // supplies.
    core::InstallAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeApp));
    status = program_start::ExecuteTool(screen, g_run, "rwftool", g_ui.screen);
    core::RemoveAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeApp));
    core::DisposeObject(db);
  } catch (const core::Exception& e) {
    Out(e.Message());
    status = 1;
  } catch (const std::exception& e) {
    Out(e.what());
    status = 1;
  }
  // Runs after a caught error too, so its message still comes out. A failed write cannot be told
  // through the same output and goes to standard error.
  try {
    FlushOut();
  } catch (const std::exception& e) {
    Say("rwftool ui: " + core::OemToUtf8(e.what()));
    status = 1;
  }
  reportwriter::DoneReportWriter();
  browsers::DoneProjectMap();
  requests::DoneRequests();
  program_start::EndWindowProgram(0);
  core::DoneRuntime();
  if (tUiAppObject::failed && status == 0) status = 1;
  // The tool's own status wins, then 1 for a failed window, then the script's: a script status of
  // 5 is returned only when the first two are 0.
  return status != 0 ? status : g_run.status;
}

}  // namespace rwftool
