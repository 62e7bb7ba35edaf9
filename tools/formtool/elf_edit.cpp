// formtool elf edit: an electronic form in the form editor's window, on the terminal or
// headless under a script, optionally over a database.
//   formtool elf edit FORM.ELF [--db DB.ZST] [--framed] [--keys] /CONSOLE:TERM|HEADLESS
//                              [/SCRIPT:file] [/DUMP:dir]
// Alt+X ends the program; a changed form is asked about first.
#include <memory>
#include <string>

#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "core/app_hooks.h"
#include "core/code_pages.h"
#include "core/exceptions.h"
#include "core/named_events.h"
#include "core/project_info.h"
#include "core/runtime_init.h"
#include "core/system_hooks.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "forms/forms.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "project/project.h"
#include "requests/requests.h"
#include "tools/formtool/commands.h"
#include "tools/headless_script/headless_script.h"
#include "tools/program_start/program_start.h"

namespace formtool {

namespace {

// Opens one electronic form or one diagram in an editor window and runs the window program until
// it ends. ElfEdit parses the arguments into globals, because the application is built later by an
// event handler that gets no arguments of its own. Open then reads those globals, opens the
// database when one was named, and puts either the form editor or the diagram browser on the
// desktop. A document that can't be loaded leaves its mark in a shared status, which ElfEdit turns
// into the exit code once the units are shut down.
struct tEditOptions {
  bool diagram = false;
  std::string form, database;
  // Starts with efmTexts alone: --framed adds a bit, --keys clears efmTexts. Only the form editor
  // reads it; the diagram path ignores it.
  uint16_t mode = forms::efmTexts;
  program_start::tScreenOptions screen;
};

tEditOptions g_edit;
headless_script::tScriptRun g_edit_run;
int g_edit_status = 0;

// Given both to the application's base and to the status key handler, so the two must keep the
// same id.
constexpr const char* kEditStatusId = "FORMTOOL.ELF";

void EditStatusKeys(core::tEventCall& call) {
  program_start::AnswerStatusKeys(call, kEditStatusId,
                                  {{"~Alt+X~ Выход", cellui::kbAltX, cellui::cmQuit},
                                   {"~F2~ Сохранить", cellui::kbF2, forms::cmElfSave},
                                   {"~Alt+F10~ Меню", 0, 0}});
}

class tEditApplication : public program_start::tToolApplication {
 public:
  tEditApplication() : program_start::tToolApplication(kEditStatusId) {}
  void Open() {
    if (!g_edit.database.empty()) db_.Open(g_edit.database);
    const std::string name = core::Utf8ToOem(g_edit.form);
    if (g_edit.diagram) {
      OpenDiagram(name);
      return;
    }
    // Mode 1 is the one the "new" command of formtool elf uses: editing, with a missing form
    // created.
    std::unique_ptr<forms::tElForm> form = forms::LoadElForm(name, 1);
    if (!form) {
      g_edit_status = 1;
      return;
    }
    // Taken now, since the form is moved into the editor below and the pointer is null afterwards.
    const std::string title = !form->title.empty() ? form->title : "Форма " + name;
    cellui::tRect r;
    cellui::Desktop()->GetExtent(r);
    auto* win = new cellui::tWindow(r, title, 1);
    cellui::tScrollBar* h = win->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    cellui::tScrollBar* v = win->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    // In the window's own coordinates, one row on the bottom frame line: with a desktop 23 rows
    // high it runs from (2,22) to (14,23), 12 columns wide.
    auto* ind = new forms::tElfFieldInd(cellui::tRect{{2, int16_t(r.B.Y - r.A.Y - 1)}, {14, int16_t(r.B.Y - r.A.Y)}}, h, v);
    win->Insert(ind);
    cellui::tRect inner;
    win->GetExtent(inner);
    // One cell less on each side keeps the editor off the frame: 80 by 23 becomes (1,1) to
    // (79,22).
    core::tRect_Grow(inner, -1, -1);
    auto* editor = new forms::tElFormBr(inner, name, std::move(form), ind, h, v);
    editor->AfterConstruction();
    editor->GrowMode = cellui::gfGrowHiX | cellui::gfGrowHiY;
    win->Insert(editor);
    if (g_edit.mode != forms::efmTexts) editor->SetModeFlags(g_edit.mode);
    cellui::Desktop()->Insert(win);
  }
  // The diagram in its position browser, new cells on the first table of the database.
  void OpenDiagram(const std::string& name) {
    // Preset so that a failure which sets no code gets the general message.
    int code = -1;
    std::unique_ptr<forms::tDiagram> diagram = forms::OpenDiagram(name, true, forms::GetFileID(), code);
    if (!diagram) {
      core::MessageBox(code == forms::kDiagramOtherDatabase ? "Диаграмма создана для другой базы данных." : "В файле нет диаграммы.", 0x0402);
      g_edit_status = 1;
      return;
    }
    const std::string title = !diagram->Data().title.empty() ? diagram->Data().title : "Диаграмма " + name;
    cellui::tRect r;
    cellui::Desktop()->GetExtent(r);
    auto* win = new cellui::tWindow(r, title, 1);
    cellui::tScrollBar* h = win->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    cellui::tScrollBar* v = win->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    auto* ind = new forms::tPosInd(cellui::tRect{{2, int16_t(r.B.Y - r.A.Y - 1)}, {14, int16_t(r.B.Y - r.A.Y)}}, h, v);
    win->Insert(ind);
    cellui::tRect inner;
    win->GetExtent(inner);
    core::tRect_Grow(inner, -1, -1);
    // FirstTable needs the database, which Open has opened before coming here.
    auto* editor = new forms::tPosBrws(inner, name, std::move(diagram), forms::FirstTable(), "", ind, h, v);
    editor->AfterConstruction();
    editor->GrowMode = cellui::gfGrowHiX | cellui::gfGrowHiY;
    win->Insert(editor);
    cellui::Desktop()->Insert(win);
  }
  void Close() { db_.Close(); }

 private:
  program_start::tToolDatabase db_;
};

// call.Data must point to the caller's tAppObject pointer, which receives the new object.
void MakeEditApp(core::tEventCall& call) {
  *static_cast<cellui::tAppObject**>(call.Data) = new program_start::tToolAppObject<tEditApplication>();
  call.Handled = true;
}

}  // namespace

int ElfEdit(int argc, char** argv) {
  // Dispatch comes here only with argc above 2, so argv[1] exists before the count is checked.
  const bool diagram = std::string(argv[1]) == "sdf";
  if (argc < 4) {
    platform::WriteStdErr("usage: formtool elf edit FORM.ELF [--db DB.ZST] [--framed] [--keys] /CONSOLE:TERM|HEADLESS [/SCRIPT:file] [/DUMP:dir]\n");
    return 1;
  }
  g_edit = tEditOptions();
  g_edit.diagram = diagram;
  g_edit.form = argv[3];
  // The first three arguments are the command, its sub-command and the file, for elf edit and sdf
  // window alike.
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string up = core::UpperCase(arg);
    if (arg == "--db" && i + 1 < argc) g_edit.database = argv[++i];
    else if (arg == "--framed") g_edit.mode |= forms::efmFramed;
    else if (arg == "--keys") g_edit.mode &= static_cast<uint16_t>(~forms::efmTexts);
    else if (!g_edit.screen.Take(arg, up)) {
      platform::WriteStdErr("formtool elf edit: unknown option " + arg + "\n");
      return 1;
    }
  }
  headless_script::tProgramScreen screen;
  // Comes before the units start, so a failure here has nothing to shut down.
  if (!program_start::OpenToolScreen(screen, g_edit.screen, "formtool elf edit")) return 1;
  program_start::StartWindowProgram(
      program_start::ToolVersionInfo("FORMTOOL", "Электронные формы", 1, __DATE__));
  requests::InitRequests();
  browsers::InitBrowsers();
  forms::InitForms();
  // Both handlers must be in place before ExecuteTool, as the application is made through the
  // first.
  core::InstallAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeEditApp));
  core::InstallAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(EditStatusKeys));
  const int status = program_start::ExecuteTool(screen, g_edit_run, "formtool", g_edit.screen);
  core::RemoveAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(EditStatusKeys));
  core::RemoveAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeEditApp));
  // The units end in the reverse of their starting order.
  forms::DoneForms();
  browsers::DoneBrowsers();
  requests::DoneRequests();
  const int code = program_start::EndWindowProgram(status);
  if (code != 0) return code;
  // The script's status wins over a failed load: with 0 from the program and the script, a form
  // that didn't load still gives 1.
  return g_edit_run.status != 0 ? g_edit_run.status : g_edit_status;
}

}  // namespace formtool
