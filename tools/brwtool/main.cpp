// brwtool: shows one table of a database in a table browser window.
//   brwtool DB.ZST TABLE [/CONSOLE:TERM|HEADLESS] [/SCRIPT:file] [/DUMP:dir] [/REFRESH:s]
//   brwtool DB.ZST TABLE[,TABLE...] /RECORDS [/DESKTOP:file] [/DENY:n,...] [/LEVEL:n]
//           [/RESTRICT:TABLE.FIELD=n] [/LINK:TABLE.FIELD=PROVIDER] [/MARKS] [/SAVESEL]
// The engine starts as one station on the database; the window fills the desktop. On a
// terminal the program draws there; with a script it runs headless and the script's keys
// drive it (tools/headless_script/headless_script.h). Alt+X ends it.
#include <memory>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "core/app_hooks.h"
#include "core/case_tables.h"
#include "core/code_pages.h"
#include "core/exceptions.h"
#include "core/named_events.h"
#include "core/program_log.h"
#include "core/rectangles.h"
#include "core/project_info.h"
#include "core/runtime_init.h"
#include "dataentry/dataentry.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "project/project.h"
#include "requests/requests.h"
#include "tools/headless_script/headless_script.h"
#include "tools/brwtool/record_windows.h"
#include "tools/program_start/program_start.h"

namespace {

struct Options {
  program_start::tScreenOptions screen;
  std::string database;
  std::string table;
  int refresh = -1;  // seconds between looks for other stations' changes; -1: the default
  bool inc_search = false;  // typing in a column narrows the rows
};
Options g_opt;
headless_script::tScriptRun g_run;

void Say(const std::string& utf8) { platform::WriteStdErr(utf8 + "\n"); }

constexpr const char* kUsage =
    "brwtool - shows a table of a database in a table browser window\n"
    "\n"
    "Usage: brwtool DB.ZST TABLE [/CONSOLE:TERM|/CONSOLE:HEADLESS] [/SCRIPT:file] [/DUMP:dir]\n"
    "               [/REFRESH:seconds] [/INCSEARCH]\n"
    "\n"
    "  DB.ZST              the database description; the engine starts as one station\n"
    "  TABLE               the table to show\n"
    "  /CONSOLE:TERM       draws on the terminal (the default when standard output is one)\n"
    "  /CONSOLE:HEADLESS   draws into an in-memory screen of 80x25\n"
    "  /SCRIPT:file        headless, driven by the keys and checks of the script file\n"
    "  /DUMP:dir           where the script's \"dump\" lines write the screen\n"
    "  /REFRESH:seconds    how often the window looks for other stations' changes\n"
    "                      (255 never; default 5)\n"
    "  /RECORDS            the tables (TABLE,TABLE...) in the program's own record windows,\n"
    "                      with their local menu; records are added, changed and viewed\n"
    "                      through the record dialogs\n"
    "  /DESKTOP:file       restores the desktop from the file when it exists (the tables are\n"
    "                      then not opened) and saves it there at the end\n"
    "  /DENY:n,...         denies those rights of the desk-menu item (0 selections, 8 reports,\n"
    "                      9 restrictions, 10 layout, 11 merging)\n"
    "  /LEVEL:n            the session's access level (0 the administrator)\n"
    "  /RESTRICT:T.F=n     the user's restriction of table T: field F equals n\n"
    "  /LINK:T.F=P         table T shows the records whose F equals that of P's current record\n"
    "  /MARKS              the mark column on; Space marks\n"
    "  /SAVESEL            Ctrl+S S saves the window's selection under a comment, Ctrl+S L\n"
    "                      restores one (the store: SAVESEL in the current directory)\n"
    "  /INCSEARCH          the column cursor on the first column; typing in a column\n"
    "                      narrows the rows to those whose field matches the text\n"
    "  --help              this text\n"
    "\n"
    "Exit status: 0 done, 2 wrong options or no terminal, else the program's or the\n"
    "script's own status.\n";

// -1: asked for the usage; 0: wrong options.
int ParseOptions(int argc, char** argv) {
  int plain = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const std::string up = core::UpperCase(a);
    if (a == "--help" || a == "-h" || a == "/?") return -1;
    // The names of the options, for telling them from an absolute path.
    if (plain < 2 && program_start::IsOperand(a, {"RECORDS", "MARKS", "SAVESEL", "DESKTOP", "LEVEL",
                                                  "DENY", "RESTRICT", "LINK", "INCSEARCH", "REFRESH"})) {
      (plain++ == 0 ? g_opt.database : g_opt.table) = a;
      continue;
    }
    if (brwtool::ParseRecordOption(a, up) || g_opt.screen.Take(a, up)) continue;
    if (up == "/INCSEARCH") g_opt.inc_search = true;
    else if (up.rfind("/REFRESH:", 0) == 0 && up.size() > 9 && up.size() <= 12 &&
             up.find_first_not_of("0123456789", 9) == std::string::npos &&
             std::stoi(up.substr(9)) <= 255)
      g_opt.refresh = std::stoi(up.substr(9));
    else {
      Say("brwtool: unknown option " + a + "; see brwtool --help");
      return 0;
    }
  }
  if (plain != 2) {
    Say("brwtool: a database and a table are needed; see brwtool --help");
    return 0;
  }
  return 1;
}

// The window of the table: its scroll bars, the position indicator and the browser.
cellui::tWindow* TableWindow(dblayer::tTable* table, const std::string& title) {
  cellui::tRect r;
  cellui::Desktop()->GetExtent(r);
  auto* w = new cellui::tWindow(r, title, 1);
  w->Flags |= cellui::wfMove | cellui::wfGrow | cellui::wfZoom;
  cellui::tScrollBar* h = w->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
  cellui::tScrollBar* v = w->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  cellui::tRect hb;
  h->GetBounds(hb);
  // The indicator takes the frame's left part; the horizontal bar keeps the rest.
  auto* ind = new browsers::tBrNumInd(cellui::tRect{{2, hb.A.Y}, {13, hb.B.Y}}, 0, v);
  hb.A.X = 13;
  h->Locate(hb);
  w->Insert(ind);
  w->GetExtent(r);
  core::tRect_Grow(r, -1, -1);
  auto* b = new browsers::tZnBrowser(r, h, v, nullptr);
  b->AfterConstruction();
  w->Insert(b);
  // In its window, so that the indicator can ask it for room as the line count is set.
  b->SetData(table);
  if (g_opt.inc_search) {
    new browsers::tBrwIncSearch(b);
    b->SetColCursor(1);
  }
  b->Select();
  return w;
}

constexpr const char* kStatusId = "BRWTOOL";

void StatusKeys(core::tEventCall& call) {
  program_start::AnswerStatusKeys(call, kStatusId,
                                  {{"~Alt+X~ Выход", cellui::kbAltX, cellui::cmQuit},
                                   {"~Ctrl+Q F~ Поиск", 0, 0},
                                   {"~Ctrl+Q G~ Строка", 0, 0}});
}

class tBrwApplication : public program_start::tToolApplication {
 public:
  tBrwApplication() : program_start::tToolApplication(kStatusId) {}
  void Open() {
    database_.Open(g_opt.database);
    dblayer::TSubd* db = database_.Database();
    const std::string name = core::Utf8ToOem(g_opt.table);
    dblayer::TSubSchema* sub =
        db->Schema()->FindSubSchemaAddr(dblayer::FoldName(name.substr(0, name.find(','))));
    if (sub == nullptr)
      core::RaiseLogged(core::Format("Не найден описатель таблицы \"%s\".", name.c_str()));
    if (brwtool::RecordOptions().records) {
      brwtool::StartRecordSession(std::string(db->Schema()->GetDataBaseName()));
      if (brwtool::RestoreDesktop()) return;
      std::vector<std::string> tables;
      for (size_t at = 0; at <= name.size();) {
        const size_t comma = std::min(name.find(',', at), name.size());
        tables.push_back(name.substr(at, comma - at));
        at = comma + 1;
      }
      brwtool::OpenRecordWindows(db, tables);
      return;
    }
    dblayer::tTable* table = db->SubSchemaOpen(name)->GetNotVirtTable();
    cellui::Desktop()->Insert(TableWindow(table, std::string(sub->GetSubSchemaTitle())));
  }
  void Close() {
    if (database_.Database() != nullptr && cellui::Desktop() != nullptr) brwtool::SaveDesktop();
    program_start::DestroyDesktopWindows();
    database_.Close();
  }

 private:
  program_start::tToolDatabase database_;
};

void MakeApp(core::tEventCall& call) {
  // The stored dialogs of search and going to a line start with the application.
  *static_cast<cellui::tAppObject**>(call.Data) =
      new program_start::tToolAppObject<tBrwApplication>(dialogs::InitEditor);
  call.Handled = true;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int done = program_start::UsageExit(ParseOptions(argc, argv), kUsage); done >= 0)
    return done;
  headless_script::tProgramScreen screen;
  if (!program_start::StartWindowTool(
          screen, g_opt.screen, "brwtool",
          program_start::ToolVersionInfo("BRWTOOL", "Просмотр таблицы", 1, __DATE__)))
    return 2;
  // Stored browsers bring their restrictions back as requests.
  requests::InitRequests();
  browsers::InitBrowsers();
  // Records are added, changed and viewed through data entry's record dialogs.
  dataentry::InitDataEntry();
  if (g_opt.refresh >= 0) browsers::BrowserRefreshPeriod() = uint8_t(g_opt.refresh);
  core::InstallAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeApp));
  core::InstallAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(StatusKeys));

  const int status = program_start::ExecuteTool(screen, g_run, "brwtool", g_opt.screen);
  core::RemoveAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(StatusKeys));
  core::RemoveAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeApp));
  dataentry::DoneDataEntry();
  browsers::DoneBrowsers();
  requests::DoneRequests();
  return program_start::EndWindowTool(status, g_run);
}
