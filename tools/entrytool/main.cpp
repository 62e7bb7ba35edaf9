// entrytool: adds, changes, views, duplicates and deletes records of one table of a database
// through the record dialogs, from the table's selecting browser.
//   entrytool DB.ZST TABLE [/CONSOLE:TERM|HEADLESS] [/SCRIPT:file] [/DUMP:dir] [/USER:n]
//             [/COMPOUND:F1,F2,...] [/CARD] [/TEXT:file] [/TECH] [/DIALOG] [/RPTOBJ] [/ROWS]
//             [/LIST:PROGRAM] [/PARAMS:file] [/WHERE:FIELD=VALUE] [/PHOTOAPP:PROGRAM]
//             [/PHOTOARG:ARG]... [/PHOTOTITLE:FIELD] [/PRINTERS]
// On a terminal the program draws there; with a script it runs headless and the script's keys
// drive it (tools/headless_script/headless_script.h). Alt+X ends it.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "core/app_hooks.h"
#include "core/case_tables.h"
#include "core/code_pages.h"
#include "core/exceptions.h"
#include "core/file_streams.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "core/project_info.h"
#include "core/runtime_init.h"
#include "dataentry/dataentry.h"
#include "dblayer/current_user.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "forms/forms.h"
#include "print/print.h"
#include "print_top/print_top.h"
#include "platform/std_streams.h"
#include "print/export_log.h"
#include "platform/terminal.h"
#include "project/project.h"
#include "requests/requests.h"
#include "tools/headless_script/headless_script.h"
#include "tools/entrytool/photo_verbs.h"
#include "tools/program_start/program_start.h"

namespace {

struct Options {
  program_start::tScreenOptions screen;
  std::string database;
  std::string table;
  int32_t user = 0;
  std::vector<std::string> compound;
  bool card = false;
  std::string text;  // a file shown in the shell's text viewer over the table
  bool tech = false;     // the technical mode and the expansion on the table's browser
  bool dialog = false;   // the browser inside a dialog instead of a window
  bool rpt_obj = false;  // the table's rows edit the records they point to (RPT_OBJ)
  bool rows = false;     // one line of text per record through the row cache
  std::string list;  // a list program run from the table's window once it is open
  std::string params;  // a stored request whose parameters are asked, then printed
  std::string where;  // FIELD=VALUE: the browser narrowed to the records of that value
  std::string photo_title;  // the field a photo's title is taken from
  std::string photo_app;
  std::vector<std::string> photo_args;
  bool printers = false;  // F9 the printer panel
};
Options g_opt;
headless_script::tScriptRun g_run;

void Say(const std::string& utf8) { platform::WriteStdErr(utf8 + "\n"); }

constexpr const char* kUsage =
    "entrytool - changes the records of a table through the record dialogs\n"
    "\n"
    "Usage: entrytool DB.ZST TABLE [/CONSOLE:TERM|/CONSOLE:HEADLESS] [/SCRIPT:file] [/DUMP:dir]\n"
    "                 [/USER:n] [/COMPOUND:F1,F2,...] [/CARD] [/TEXT:file] [/TECH] [/DIALOG]\n"
    "                 [/RPTOBJ] [/ROWS] [/LIST:PROGRAM] [/PARAMS:file] [/WHERE:FIELD=VALUE]\n"
    "                 [/PHOTOAPP:PROGRAM] [/PHOTOARG:ARG]... [/PHOTOTITLE:FIELD] [/PRINTERS]\n"
    "\n"
    "  DB.ZST              the database description; the engine starts as one station\n"
    "  TABLE               the table whose records are changed\n"
    "  /CONSOLE:TERM       draws on the terminal (the default when standard output is one)\n"
    "  /CONSOLE:HEADLESS   draws into an in-memory screen of 80x25\n"
    "  /SCRIPT:file        headless, driven by the keys and checks of the script file\n"
    "  /DUMP:dir           where the script's \"dump\" lines write the screen\n"
    "  /USER:n             the code of the user at work (\"КтоВвел\", \"Ответств.\")\n"
    "  /COMPOUND:F1,F2     the fields together make a key no two records may share; a clash\n"
    "                      lists the records and lets the user go to one or duplicate anyway\n"
    "  /CARD               the project's record card (its technical block on edit and view)\n"
    "                      in place of the plain record dialog\n"
    "  /TEXT:file          opens the file in the text viewer over the table: Ctrl+A turns\n"
    "                      the markup filter over, Ctrl+W switches to editing and back\n"
    "  /TECH               Alt+T shows the technical fields and their latest values; F5\n"
    "                      opens a browser shown in a dialog over the desktop\n"
    "  /DIALOG             shows the table's browser inside a dialog\n"
    "  /RPTOBJ             editing a row of the export log's RPT_OBJ edits its object\n"
    "  /ROWS               each record as one line of text, built on demand and cached\n"
    "  /LIST:PROGRAM       runs the list program (\".KLM\", relative to the database's folder)\n"
    "                      from the table's window: its result is shown and, when the\n"
    "                      database keeps the export log, logged\n"
    "  /PARAMS:file        asks the parameters of the stored request (as before it runs)\n"
    "                      over the table's window, then prints them, one \"NAME=VALUE\"\n"
    "                      a line, after \"accepted\" or \"cancelled\"\n"
    "  /WHERE:FIELD=VALUE  the browser shows the records whose FIELD is VALUE (a user's\n"
    "                      restriction: new records get the value)\n"
    "  /PHOTOAPP:PROGRAM   the image application of photo tables' browsers (\"Vimora.exe\"\n"
    "                      beside the program by default); /PHOTOARG:ARG, once per argument,\n"
    "                      what it is started with\n"
    "  /PHOTOTITLE:FIELD   a photo's title, in its list and as the session's caption, is its\n"
    "                      FIELD, as a project may tell it\n"
    "  /PRINTERS           F9 opens the printer panel: over a database with command sets\n"
    "                      (PRNS) the printers dialog; what it sets is kept in ENTRYTOOL.CNF\n"
    "                      of the current folder when the program ends\n"
    "  --help              this text\n"
    "\n"
    "Photos, without a screen:\n"
    "  entrytool photo-session DB.ZST TABLE OBJECT [--app PROGRAM] [--script FILE] [--log FILE]\n"
    "                      a session of the image application on the object's photos\n"
    "  entrytool compress DB.ZST TABLE [--limit KB] [--protocol FILE]\n"
    "                      the table's BMP and JPEG photos as JPEG of at most KB (60)\n"
    "  entrytool photo-save DB.ZST TABLE NUMBER FILE\n"
    "                      the photo of the record saved into the file (its type's extension\n"
    "                      added to a name without one)\n"
    "\n"
    "In the table's window: Ins adds, Ctrl+Enter changes, Alt+G views, Alt+D duplicates,\n"
    "Ctrl+Del deletes (commands 1562, 1520, 1560, 1521, 318 of a script).\n"
    "\n"
    "Exit status: 0 done, 2 wrong options or no terminal, else the program's or the\n"
    "script's own status.\n";

int ParseOptions(int argc, char** argv) {
  int plain = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const std::string up = core::UpperCase(a);
    if (a == "--help" || a == "-h" || a == "/?") return -1;
    // The names of the options below, for telling them from an absolute path.
    if (plain < 2 && program_start::IsOperand(a, {"USER", "COMPOUND", "CARD", "TEXT", "TECH", "DIALOG",
                                                  "RPTOBJ", "ROWS", "PRINTERS", "LIST", "PARAMS", "WHERE",
                                                  "PHOTOTITLE", "PHOTOAPP", "PHOTOARG"})) {
      (plain++ == 0 ? g_opt.database : g_opt.table) = a;
      continue;
    }
    if (g_opt.screen.Take(a, up)) continue;
    if (up.rfind("/USER:", 0) == 0 && up.size() > 6 && up.size() <= 15 &&
        up.find_first_not_of("0123456789", 6) == std::string::npos)
      g_opt.user = int32_t(std::strtol(up.c_str() + 6, nullptr, 10));
    else if (up.rfind("/COMPOUND:", 0) == 0 && a.size() > 10) {
      const std::string list = core::Utf8ToOem(a.substr(10));
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) g_opt.compound.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    } else if (up == "/CARD") g_opt.card = true;
    else if (up.rfind("/TEXT:", 0) == 0 && a.size() > 6) g_opt.text = a.substr(6);
    else if (up == "/TECH") g_opt.tech = true;
    else if (up == "/DIALOG") g_opt.dialog = true;
    else if (up == "/RPTOBJ") g_opt.rpt_obj = true;
    else if (up == "/ROWS") g_opt.rows = true;
    else if (up == "/PRINTERS") g_opt.printers = true;
    else if (up.rfind("/LIST:", 0) == 0 && a.size() > 6) g_opt.list = core::Utf8ToOem(a.substr(6));
    else if (up.rfind("/PARAMS:", 0) == 0 && a.size() > 8) g_opt.params = a.substr(8);
    else if (up.rfind("/WHERE:", 0) == 0 && a.find('=', 7) != std::string::npos) g_opt.where = core::Utf8ToOem(a.substr(7));
    else if (up.rfind("/PHOTOTITLE:", 0) == 0 && a.size() > 12) g_opt.photo_title = core::Utf8ToOem(a.substr(12));
    else if (up.rfind("/PHOTOAPP:", 0) == 0 && a.size() > 10) g_opt.photo_app = a.substr(10);
    else if (up.rfind("/PHOTOARG:", 0) == 0) g_opt.photo_args.push_back(a.substr(10));
    else {
      Say("entrytool: unknown option " + a + "; see entrytool --help");
      return 0;
    }
  }
  if (plain != 2) {
    Say("entrytool: a database and a table are needed; see entrytool --help");
    return 0;
  }
  return 1;
}

int32_t UserCode() { return g_opt.user; }
// The tool's user may print and export what its windows show, as with printtool.
void AllowExports(core::tEventCall& call) { *static_cast<uint8_t*>(call.Data) = 1; }
project::tRightsSession Session() {
  project::tRightsSession s;
  s.UserId = g_opt.user;
  s.Level = 0;
  return s;
}

// The card's template: a title line, then the table's own fields as the card completes it.
void CardTemplate(core::tEventCall& call) {
  auto* e = static_cast<dataentry::tEvent_CreateForm*>(call.Data);
  if (e == nullptr || e->Schema == nullptr) return;
  dialogs::tVTemplate* title = dialogs::MakeStatic("Карточка записи");
  title->SetBox(cellui::tRect{{1, 0}, {40, 1}});
  e->Schema->AtInsert(e->Schema->Count(), title);
}

constexpr const char* kStatusId = "ENTRYTOOL";

void StatusKeys(core::tEventCall& call) {
  if (g_opt.printers) {
    program_start::AnswerStatusKeys(call, kStatusId,
                                    {{"~Alt+X~ Выход", cellui::kbAltX, cellui::cmQuit},
                                     {"~F9~ Принтеры", cellui::kbF9, dialogs::cmPrinterPanel},
                                     {"~Ins~ Ввод", 0, 0}});
    return;
  }
  program_start::AnswerStatusKeys(call, kStatusId,
                                  {{"~Alt+X~ Выход", cellui::kbAltX, cellui::cmQuit},
                                   {"~Ins~ Ввод", 0, 0},
                                   {"~Ctrl+Enter~ Изменение", 0, 0},
                                   {"~Alt+G~ Просмотр", 0, 0},
                                   {"~Ctrl+Del~ Удаление", 0, 0}});
}

class tEntryApplication : public program_start::tToolApplication {
 public:
  tEntryApplication() : program_start::tToolApplication(kStatusId) {}
  void HandleEvent(cellui::TEvent& e) override {
    program_start::tToolApplication::HandleEvent(e);
    // The printer panel as the framework's applications answer it: the export kinds are made
    // anew once it was confirmed.
    if (g_opt.printers && e.What == cellui::evCommand && e.Command == dialogs::cmPrinterPanel) {
      ClearEvent(e);
      if (dialogs::PrinterPanel() == cellui::cmOK) cellui::SetExportMaster(new print::tExpMaster);
    }
  }
  void Open() {
    database_.Open(g_opt.database);
    dblayer::TSubd* db = database_.Database();
    // Tables with binary data store a file with each record.
    dblayer::BinData_PrepareSUBD(db);
    const std::string name = core::Utf8ToOem(g_opt.table);
    dblayer::TSubSchema* sub = db->Schema()->FindSubSchemaAddr(dblayer::FoldName(name));
    if (sub == nullptr) core::RaiseLogged(core::Format("Не найден описатель таблицы \"%s\".", name.c_str()));
    // A field the table lacks is named now: the rule would refuse every record's post.
    for (const std::string& field : g_opt.compound)
      if (db->SubSchemaOpen(name)->GetNotVirtTable()->Rec()->FieldFromName(field) <= 0)
        core::RaiseLogged(core::Format("Не найдено поле \"%s\".", field.c_str()));
    if (!g_opt.compound.empty())
      rule_ = std::make_unique<dataentry::tCompoundKeyRule>(name, g_opt.compound,
                                                            dataentry::kCmpList | dataentry::kCmpDuplicate);
    cellui::tRect r;
    cellui::Desktop()->GetExtent(r);
    browsers::tZnBrowser* browser = nullptr;
    if (g_opt.dialog) {
      // A browser inside a dialog, as record cards and pickers show them.
      auto* d = new cellui::tDialog(cellui::tRect{{2, 2}, {int16_t(r.B.X - 2), 14}}, std::string(sub->GetSubSchemaTitle()));
      cellui::Desktop()->Insert(d);
      browser = browsers::CreateBrowser(cellui::tRect{{1, 1}, {int16_t(d->Width - 1), int16_t(d->Height - 1)}}, nullptr,
                                        nullptr, db->SubSchemaOpen(name)->GetNotVirtTable());
      if (browser == nullptr) core::RaiseLogged("Окно таблицы не открыто.");
      d->Insert(browser);
    } else {
      cellui::tWindow* w = browsers::GetZnSBrWindow(r, std::string(sub->GetSubSchemaTitle()), 1,
                                                    db->SubSchemaOpen(name)->GetNotVirtTable());
      if (w == nullptr) core::RaiseLogged("Окно таблицы не открыто.");
      cellui::Desktop()->Insert(w);
      browser = dynamic_cast<browsers::tZnBrowser*>(w->Current);
    }
    if (!g_opt.where.empty()) Narrow(browser);
    if (g_opt.tech) {
      dataentry::InstallBrwTechInfo(browser);
      dataentry::InstallBrwExpander(browser);
    }
    if (g_opt.rpt_obj) {
      print::BinDataExportPrepare(db);
      new dataentry::tbhRptObjEdit(browser);
    }
    if (g_opt.rows) {
      rows_ = new dataentry::tRowSource(browser, 20, 64);
      rows_->SetTextFunc(RowText, nullptr);
    }
    if (!g_opt.text.empty()) {
      cellui::tWindow* text = dialogs::CreateTextWindow(core::Utf8ToOem(g_opt.text));
      if (text == nullptr) core::RaiseLogged("Окно текста не открыто.");
      cellui::Desktop()->Insert(text);
    }
    if (!g_opt.list.empty()) {
      // As the browser's report call would run it.
      print_top::ExecuteListEx(g_opt.list, "", {print_top::kCmBrowserReport, browser}, nullptr);
    }
    if (!g_opt.params.empty()) AskParams(core::Utf8ToOem(g_opt.params));
  }
  // The request's parameters asked as before it runs; what the user left is printed.
  static void AskParams(const std::string& file) {
    core::Owned<requests::tRootReq> root;
    {
      core::tDosStream s(file, core::kOpenReadShareAll);
      core::tSObject* object = s.Get();
      root.reset(dynamic_cast<requests::tRootReq*>(object));
      if (root == nullptr) {
        core::DisposeObject(object);
        core::RaiseLogged("Ошибка чтения запроса.");
      }
    }
    dblayer::tIARecord* record = root->ParamRec();
    const bool accepted = dataentry::EnterUserParam(record, requests::kParamsTitle);
    std::string text = accepted ? "accepted\n" : "cancelled\n";
    for (int n = 1; record != nullptr && n <= record->FieldNum(); ++n)
      text += core::OemToUtf8(std::string(record->FieldSelfName(n)) + "=" + record->FieldToStr(n)) + "\n";
    platform::WriteStdOut(text);
  }
  // The user's restriction "FIELD equals VALUE", its value read from the first record that has it.
  static void Narrow(browsers::tZnBrowser* shown) {
    auto* browser = dynamic_cast<browsers::tDynamic_Browser*>(shown);
    dblayer::tTable* table = shown != nullptr ? shown->GetData() : nullptr;
    const size_t eq = g_opt.where.find('=');
    const std::string field = g_opt.where.substr(0, eq), value = g_opt.where.substr(eq + 1);
    const int n = table != nullptr ? table->Rec()->FieldFromName(field) : -1;
    if (browser == nullptr || n <= 0) core::RaiseLogged(core::Format("Не найдено поле \"%s\".", field.c_str()));
    for (int32_t i = 1; i <= table->tItemNum(); ++i) {
      if (table->ItemGet(i) < 0) continue;
      std::string text = table->Rec()->FieldToStr(n);
      text.erase(text.find_last_not_of(' ') + 1);
      text.erase(0, text.find_first_not_of(' '));
      if (text != value) continue;
      requests::tRootReq* r = requests::NewRootReq(table->Handler()->Schema(), requests::kCodeAnd);
      requests::addReqRec(r, nullptr, table->Rec(), field);
      browser->SetUserRestriction(r);
      return;
    }
    core::RaiseLogged(core::Format("Нет записей со значением \"%s\".", value.c_str()));
  }
  // The record's fields as one line, as a registry shows its entries.
  static void RowText(void*, dblayer::tTable* table, int32_t, std::string& text, int32_t physical) {
    dblayer::tIARecord* rec = table->Rec();
    text = core::Format("%6d", physical);
    for (int n = 1; n <= rec->FieldNum(); ++n) text += " | " + rec->FieldToStr(n);
  }
  void Close() {
    if (rows_ != nullptr) platform::WriteStdErr(core::Format("row texts built: %lld\n", static_cast<long long>(rows_->Built)));
    program_start::DestroyDesktopWindows();
    rule_.reset();
    database_.Close();
  }

 private:
  program_start::tToolDatabase database_;
  std::unique_ptr<dataentry::tCompoundKeyRule> rule_;
  dataentry::tRowSource* rows_ = nullptr;  // goes with its browser
};

// The export kinds, the printers and the log, as the browsers and text windows offer them:
// started with the application, whose start drops any kinds registered before it.
void StartAppUnits() {
  print::InitPrintOutput();
  dialogs::InitEditor();
}

// A photo's title as a project tells it: the field named.
// Folder fields keep their names relative to the database's folder, as a project's do; every
// other field gets what the data entry's builder gives it.
dialogs::tSelectFieldBuilder g_ref_builder;
cellui::tView* FoldersUnderTheDatabase(const cellui::tRect& bounds, dblayer::tIARecord* record, int field,
                                       cellui::tView* input) {
  cellui::tView* made = g_ref_builder ? g_ref_builder(bounds, record, field, input) : nullptr;
  auto* folder = dynamic_cast<dataentry::TDirectorySense*>(made);
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  if (folder != nullptr && folder->BaseFolder.empty() && db != nullptr) {
    folder->BaseFolder = dblayer::GetDBPath(db);
    while (folder->BaseFolder.size() > 1 && folder->BaseFolder.back() == '/') folder->BaseFolder.pop_back();
  }
  return made;
}

void PhotoTitle(core::tEventCall& call) {
  auto* e = static_cast<dataentry::tEvent_GetPhotoTitle*>(call.Data);
  const int n = e != nullptr && e->Record != nullptr ? e->Record->FieldFromName(g_opt.photo_title) : -1;
  if (n <= 0) return;
  e->Title = e->Record->FieldToStr(n);
  e->Title.erase(e->Title.find_last_not_of(' ') + 1);
  call.Handled = true;
}

void EndAppUnits() { print::DonePrintOutput(); }

void MakeApp(core::tEventCall& call) {
  *static_cast<cellui::tAppObject**>(call.Data) =
      new program_start::tToolAppObject<tEntryApplication>(StartAppUnits, EndAppUnits);
  call.Handled = true;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int verb = entrytool::RunPhotoVerb(argc, argv); verb >= 0) return verb;
  if (const int done = program_start::UsageExit(ParseOptions(argc, argv), kUsage); done >= 0)
    return done;
  headless_script::tProgramScreen screen;
  if (!program_start::StartWindowTool(
          screen, g_opt.screen, "entrytool",
          program_start::ToolVersionInfo("ENTRYTOOL", "Изменение записей", 1, __DATE__)))
    return 2;
  requests::InitRequests();
  browsers::InitBrowsers();
  dataentry::InitDataEntry();
  dataentry::InitTextWindows();
  g_ref_builder = dataentry::InputRefHook();
  dataentry::InputRefHook() = FoldersUnderTheDatabase;
  forms::InitForms();
  print_top::InitPrintTop();
  const dblayer::CurrentUserHook saved_user = dblayer::SetCurrentUserHook(UserCode);
  const project::tRightsSessionHook saved_session = project::SetRightsSessionHook(Session);
  if (g_opt.card) core::InstallAppEventHandler(dataentry::kEvAppCreateForm, core::Proc2EventHandler(CardTemplate));
  if (!g_opt.photo_title.empty())
    core::InstallAppEventHandler(dataentry::kEvAppGetPhotoTitle, core::Proc2EventHandler(PhotoTitle));
  if (!g_opt.photo_app.empty()) dataentry::PhotoAppProgram() = g_opt.photo_app;
  dataentry::PhotoAppArguments() = g_opt.photo_args;
  core::InstallAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeApp));
  core::InstallAppEventHandler(print::kEvExportAllowed, core::Proc2EventHandler(AllowExports));
  // The memo windows a project gives: the memo editor, or the binary-text editor.
  core::InstallAppEventHandler(dataentry::kEvGetMemoWindow, core::Proc2EventHandler(dataentry::hnd_GetMemoWindow));
  core::InstallAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(StatusKeys));

  // The printers the dialog lists are the spooler's queues; without the option there are none.
  std::unique_ptr<print::tCupsBackEnd> spooler;
  std::optional<print::tScopedPrinterBackEnd> scoped_spooler;
  if (g_opt.printers) {
    spooler = std::make_unique<print::tCupsBackEnd>();
    scoped_spooler.emplace(spooler.get());
  }
  const int status = program_start::ExecuteTool(screen, g_run, "entrytool", g_opt.screen);
  core::RemoveAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(StatusKeys));
  core::RemoveAppEventHandler(dataentry::kEvGetMemoWindow, core::Proc2EventHandler(dataentry::hnd_GetMemoWindow));
  core::RemoveAppEventHandler(print::kEvExportAllowed, core::Proc2EventHandler(AllowExports));
  core::RemoveAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeApp));
  if (!g_opt.photo_title.empty())
    core::RemoveAppEventHandler(dataentry::kEvAppGetPhotoTitle, core::Proc2EventHandler(PhotoTitle));
  if (g_opt.card) core::RemoveAppEventHandler(dataentry::kEvAppCreateForm, core::Proc2EventHandler(CardTemplate));
  project::SetRightsSessionHook(saved_session);
  dblayer::SetCurrentUserHook(saved_user);
  print_top::DonePrintTop();
  forms::DoneForms();
  dataentry::InputRefHook() = g_ref_builder;
  g_ref_builder = nullptr;
  dataentry::DoneTextWindows();
  dataentry::DoneDataEntry();
  browsers::DoneBrowsers();
  requests::DoneRequests();
  return program_start::EndWindowTool(status, g_run);
}
