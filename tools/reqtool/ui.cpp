// reqtool ui: one picker or dialog of the request editors over a real database, on the terminal
// or headless under a script, the choice printed when it ends.
//   reqtool ui DB.ZST /SHOW:field|table|param|record|relative [/TABLE:name]
//              [/CONSOLE:TERM|HEADLESS] [/SCRIPT:file] [/DUMP:dir] [/OUT:file]
//   reqtool ui DB.ZST /SHOW:kind /KIND:record|dow|tech|grproj /ITEM:n [...]
//   reqtool ui DB.ZST /SHOW:inspector [/TABLE:name] [...]
#include "tools/reqtool/ui.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "cellui/cellui.h"
#include "core/core.h"
#include "core/program_log.h"
#include "core/runtime_init.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "project/project.h"
#include "requests/requests.h"
#include "tools/headless_script/headless_script.h"
#include "tools/program_start/program_start.h"

namespace reqtool {

namespace {

// Runs one picker, dialog or request editor over an opened database and prints what was chosen.
// RunUi fills g_ui from the arguments, opens the database into g_db and installs MakeApp, whose
// application object calls Show to run the scenario named by g_ui.show. Scenarios do not write at
// once: Out collects their lines in g_out, and FlushOut writes them after ExecuteTool has
// returned. The inspector scenario also leaves its request in g_kept, which CountKept turns into a
// record count while the database is still open.
struct UiOptions {
  program_start::tScreenOptions screen;
  std::string database;
  std::string show;
  std::string table = "PERS";
  std::string out_file;  // where the choice goes instead of standard output
  std::string kind;      // the special kind whose item is edited
  // Handed to the edit event as the item to open; 3 is the first item of an editor.
  int item = 3;
};

UiOptions g_ui;
// Set by RunUi before ExecuteTool and disposed only after CountKept, so the scenarios use it
// without a null check.
dblayer::TSubd* g_db = nullptr;
// Filled only by ShowInspector; it stays null for the other scenarios, and CountKept then returns
// at once.
core::Owned<requests::tRootReq> g_kept;  // the edited request whose records are counted
headless_script::tScriptRun g_run;

// Takes UTF-8 and writes to standard error at once, unlike Out, which takes CP866 and holds the
// text back.
void Say(const std::string& utf8) { platform::WriteStdErr(utf8 + "\n"); }
std::string g_out;
// Converts on the way in, so g_out holds UTF-8 and FlushOut can write its bytes unchanged.
void Out(const std::string& cp866) { g_out += core::OemToUtf8(cp866) + "\n"; }
// On a terminal the screen is standard output: the choice is written when the screen is gone.
void FlushOut() {
  if (g_ui.out_file.empty()) {
    platform::WriteStdOut(g_out);
    return;
  }
  // Only the file name is converted to the OEM code page; the contents go out raw and stay UTF-8.
  core::tDosStream s(core::Utf8ToOem(g_ui.out_file), core::kStreamCreateMode);
  s.WriteRaw(g_out.data(), g_out.size());
}

// Writes a link path as text. The incoming field stands in parentheses and the outgoing one after
// a dot, each only when its number is above 0: a PERS step with outgoing field F, then a DEPT step
// with incoming field K, gives "PERS.F -> DEPT(K)". A null path means the picker was cancelled.
std::string PathText(const dblayer::tTransInfo* path) {
  if (path == nullptr) return "отказ";
  std::string text;
  for (size_t k = 0; k < path->steps.size(); ++k) {
    const dblayer::TransStep& s = path->steps[k];
    if (k > 0) text += " -> ";
    text += std::string(s.table->GetSubSchemaName());
    if (s.incoming > 0) text += "(" + dblayer::FieldName(s.table, s.incoming) + ")";
    if (s.outgoing > 0) text += "." + dblayer::FieldName(s.table, s.outgoing);
  }
  return text;
}

void PrintRecord(dblayer::tIARecord* r) {
  if (r == nullptr) {
    Out("полей нет");
    return;
  }
  // Record fields are numbered from 1 to FieldNum() inclusive.
  for (int n = 1; n <= r->FieldNum(); ++n)
    Out(r->FieldName(n) + " тип " + std::to_string(r->FieldType(n)) + " длина " + std::to_string(r->FieldLen(n)) +
        " \"" + r->FullFieldName(n) + "\"");
}

// The request's line, a blank for each element mark, the blanks of the start dropped.
std::string Line(requests::tRequest* request) {
  std::string text;
  for (char c : requests::DrawReq(request)) {
    const bool mark = c == requests::kMarkNext || c == requests::kMarkOpen || c == requests::kMarkClose;
    // A mark adds a blank only after a non-blank character, so a run of marks leaves one: "A",
    // mark, mark, "B" becomes "A B". Marks before the first text leave nothing. Ordinary blanks of
    // the request are copied as they are.
    if (mark && (text.empty() || text.back() == ' ')) continue;
    text += mark ? ' ' : c;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // For an empty text find_first_not_of gives npos, and substr would throw on it; the min turns it
  // into the text's size, so the result is an empty string.
  return text.substr(std::min(text.size(), text.find_first_not_of(' ')));
}

// A special request of the kind over the table, one item edited through the request's edit
// event; the line printed after. The record comparison starts as the table's first date
// compared with itself by "меньше" with an interval; the group projection pairs the table's
// field named as DEPT's key with that key.
void ShowKind(dblayer::TSubSchema* table) {
  // Maps the /KIND: word to the request id. The comparison is exact, which works because
  // ParseUiOptions has already put g_ui.kind in lower case.
  static const struct {
    const char* name;
    const char* id;
  } kKinds[] = {{"record", requests::kKindRecord},
                {"dow", requests::kKindDOW},
                {"tech", requests::kKindTechInfo},
                {"grproj", requests::kKindGrProj}};
  const char* id = nullptr;
  for (const auto& k : kKinds)
    if (g_ui.kind == k.name) id = k.id;
  // Also reached when /KIND: was not given, as the empty kind matches no name.
  if (id == nullptr) {
    Out("Неизвестный вид запроса " + g_ui.kind);
    return;
  }
  core::Owned<requests::tRootReq> root(requests::NewRootReq(table, requests::kCodeAnd));
  auto* user = new requests::tUserReq(id);
  // The node joins a tree over the table before it is prepared and initialised.
  root->Insert(user);
  requests::PrepareUserReq(user);
  user->InitInstance();
  // Runs only when the request yields a record-comparison handler; the other kinds skip it.
  if (requests::tRecordRequestHnd* h = requests::GetRecRequest(user)) {
    for (int n = 1; n <= table->GetFieldsNumber(); ++n)
      if ((dblayer::FieldType(table, n) & 0x7F) == dblayer::ftDate) {
        // The same field goes into both operands, and the break keeps it to the first date field.
        // In a table without dates the operands stay unset, but the calls after the loop still
        // run.
        h->SetOperandField(1, n);
        h->SetOperandField(2, n);
        break;
      }
    h->CheckCompareType();
    h->SetOperation(2);
    h->SetInterval(requests::tRecordRequestHnd::kIntervalExactly);
  }
  // Kept outside the block below because the field pairs are printed from it after the edit.
  requests::tGrProjRequest* gr = requests::GetGrProjRequest(user);
  if (gr != nullptr) {
    dblayer::TSubSchema* dept = g_db->Schema()->FindSubSchemaAddr(dblayer::FoldName("DEPT"));
    if (dept != nullptr) {
      gr->ChangeDstSub(dept);
      // Looks in the edited table for a field with the same name as DEPT's field 1. Without DEPT
      // or such a field no pair is set, and the editor opens all the same.
      const int own = table->FindField(dblayer::FieldName(dept, 1));
      if (own > 0) {
        // The explicit cast is needed: a braced list does not accept the narrowing from int to a
        // 16-bit field number.
        gr->Source().Fields = {int16_t(own)};
        gr->Destination().Fields = {1};
      }
    }
  }
  requests::tEditReqRecord r;
  r.Request = user;
  r.Rect = cellui::tRect{{4, 2}, {30, 3}};
  r.Item = g_ui.item;
  // The result only chooses between the two words printed next; the request's line follows in both
  // cases.
  const bool changed = requests::EditUserRequest(r);
  Out(changed ? "изменён" : "без изменений");
  Out(Line(user));
  // Stops at the shorter of the two lists, so a field without a partner is not printed.
  if (gr != nullptr)
    for (size_t i = 0; i < gr->Source().Fields.size() && i < gr->Destination().Fields.size(); ++i)
      Out(dblayer::FieldName(table, gr->Source().Fields[i]) + " = " +
          dblayer::FieldName(gr->Destination().Table, gr->Destination().Fields[i]));
}

// The request editor over a new request of the table, as a record browser opens it; the
// request's lines and the count of the table's records it keeps printed after.
void ShowInspector(dblayer::TSubSchema* table) {
  requests::tRequest* edited = requests::NewRootReq(table, requests::kCodeAnd);
  const bool accepted = requests::ExecReqInspector(requests::kRiBrowser, "", edited);
  // Ownership is taken only after the editor returns, from whatever pointer "edited" holds by
  // then.
  core::Owned<requests::tRequest> held(edited);
  Out(accepted ? "принят" : "отказ");
  auto* root = dynamic_cast<requests::tRootReq*>(edited);
  // Reached for a null result as well as for a request that is not a root; "held" frees the
  // request on this return.
  if (root == nullptr) return;
  Out(Line(root));
  requests::ForBranch(root, [](requests::tRequest* node) { Out(Line(node)); });
  // The engine serves the thread that installed it: the records are counted when the screen
  // is gone.
  g_kept.reset(static_cast<requests::tRootReq*>(held.release()));
}

// Must run after ExecuteTool and before RunUi disposes g_db, since it opens a table of that
// database.
void CountKept() {
  if (g_kept == nullptr) return;
  // Moving the request out of the global frees it when this function ends, while the database is
  // still open.
  core::Owned<requests::tRootReq> root(g_kept.release());
  root->ValidateRequest();
  requests::SetPtr set = root->GetResult();
  core::Owned<dblayer::tTable> t(g_db->SubSchemaOpen(std::string(root->GetTable()->GetSubSchemaName()))->GetNotVirtTable());
  auto* z = dynamic_cast<dblayer::TAZnTable*>(t.get());
  // Only a TAZnTable can be filtered and counted here; for another kind of table no count line is
  // printed.
  if (z == nullptr) return;
  // The set has to be applied first, as the item number read next is the count of the records it
  // keeps.
  dblayer::FilterTable(set.get(), z);
  Out("записей: " + std::to_string(z->tItemNum()));
}

// The scenario the options name, on the desktop of the running application.
void Show() {
  // Looked up before the scenario is chosen, so the table must exist even for scenarios that do
  // not use it, such as "param" or "record".
  dblayer::TSubSchema* table = g_db->Schema()->FindSubSchemaAddr(dblayer::FoldName(g_ui.table));
  if (table == nullptr) {
    Out("Нет таблицы " + g_ui.table);
    return;
  }
  const cellui::tRect at{{2, 1}, {30, 2}};
  if (g_ui.show == "field") {
    // The temporary that owns the path lives to the end of the whole expression, so the raw
    // pointer stays valid inside PathText.
    Out(PathText(requests::SelectFieldFrom(table, 0, at, {}, nullptr).get()));
  } else if (g_ui.show == "table") {
    Out(PathText(requests::SelectTableFrom(nullptr, at, 0, nullptr, g_db).get()));
  } else if (g_ui.show == "param") {
    dblayer::tIARecord* r = requests::AddParam(nullptr, "ДАТА", "Дата начала", "", dblayer::ftDate, 2, 10);
    core::Owned<dblayer::tIARecord> held(r);
    // There is no return here: a cancelled dialog prints this word and then PrintRecord's line for
    // a null record.
    if (r == nullptr) Out("отказ");
    PrintRecord(r);
  } else if (g_ui.show == "record") {
    core::Owned<dblayer::tMemRecord> rec(requests::AppendParam(nullptr, "КОД", "Код лица", "", dblayer::ftLongInt, 4, 10));
    // The second call builds on the first record and returns another one; only then does reset
    // free the first.
    rec.reset(requests::AppendParam(rec.get(), "ДАТА", "Дата", "", dblayer::ftDate, 2, 10));
    dblayer::tIARecord* got = requests::EditRec(rec.get(), "Параметры", nullptr, nullptr);
    // Getting the same pointer back means the dialog was cancelled. The test must come before
    // "held" takes the pointer, or the record would have two owners and be freed twice.
    if (got == rec.get()) {
      Out("отказ");
      return;
    }
    core::Owned<dblayer::tIARecord> held(got);
    PrintRecord(got);
  } else if (g_ui.show == "relative") {
    core::Owned<requests::tRootReq> root(new requests::tRootReq(table, 0));
    requests::tRelLimitRecord r;
    // r is printed only after the dialog answers true.
    if (!requests::ExecRelLimitDialog(root.get(), requests::kRmRequestParams | requests::kRmMayAddParams, r)) {
      Out("отказ");
      return;
    }
    Out("база " + std::to_string(r.BaseKind) + " " + r.BaseParam + "; якорь " + std::to_string(r.Anchor) +
        (r.Start ? " начало" : " конец") + "; сдвиг " + std::to_string(r.Offset) + " единица " +
        std::to_string(r.Unit) + " вид " + std::to_string(r.OffsetKind) + " " + r.OffsetParam);
  } else if (g_ui.show == "kind") {
    ShowKind(table);
  } else if (g_ui.show == "inspector") {
    ShowInspector(table);
  } else {
    Out("Неизвестный показ " + g_ui.show);
  }
}

class tUiAppObject : public cellui::tAppObject {
 public:
  // The pickers need the desktop, so Init comes before Show. The application lasts exactly as long
  // as one Show call.
  void Run() override {
    cellui::tApplicationRun run;
    auto* app = new cellui::TApplication();
    run.Keep(app);
    app->Init();
    Show();
  }
};

// Answers the make-application event: call.Data points to the slot that receives the new object,
// and Handled marks the event as answered.
void MakeApp(core::tEventCall& call) {
  *static_cast<cellui::tAppObject**>(call.Data) = new tUiAppObject();
  call.Handled = true;
}

// -1: asked for the usage; 0: wrong.
int ParseUiOptions(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const std::string up = core::UpperCase(a);
    if (a == "--help" || a == "-h" || a == "/?") return -1;
    // The screen options get the first look at each argument; what they take never reaches the
    // tests below.
    if (g_ui.screen.Take(a, up)) continue;
    // Prefixes are matched in the upper-case copy but values are cut from the original:
    // "/table:Pers" gives "Pers". The first argument that matches nothing is the database, so a
    // path beginning with a slash is accepted there, and a second one is an error.
    if (up.rfind("/SHOW:", 0) == 0) g_ui.show = core::LowerCase(a.substr(6));
    else if (up.rfind("/TABLE:", 0) == 0) g_ui.table = a.substr(7);
    else if (up.rfind("/OUT:", 0) == 0) g_ui.out_file = a.substr(5);
    else if (up.rfind("/KIND:", 0) == 0) g_ui.kind = core::LowerCase(a.substr(6));
    else if (up.rfind("/ITEM:", 0) == 0) g_ui.item = std::atoi(a.substr(6).c_str());
    else if (g_ui.database.empty()) g_ui.database = a;
    else {
      Say("reqtool ui: unknown option " + a + "; see reqtool ui --help");
      return 0;
    }
  }
  // Checked after the loop, so the arguments may come in any order.
  if (g_ui.database.empty() || g_ui.show.empty()) {
    Say("reqtool ui: a database and /SHOW: are needed; see reqtool ui --help");
    return 0;
  }
  return 1;
}

}  // namespace

std::string UiUsage() {
  return program_start::WithScriptUsage(
      "reqtool ui - a picker or dialog of the request editors over a database\n"
      "\n"
      "Usage: reqtool ui DB.ZST /SHOW:what [/TABLE:name] [/CONSOLE:TERM|/CONSOLE:HEADLESS]\n"
      "                 [/SCRIPT:file] [/DUMP:dir]\n"
      "\n"
      "  /SHOW:field     the field picker over the table (links included)\n"
      "  /SHOW:table     the table picker over every table of the database\n"
      "  /SHOW:param     the new-parameter dialog for a date parameter\n"
      "  /SHOW:record    the parameter record's structure dialog\n"
      "  /SHOW:relative  the relative-date dialog\n"
      "  /SHOW:kind      an item of a special request's editor: /KIND:record, dow, tech or\n"
      "                  grproj, /ITEM:n the item (3 the first); the line is printed after\n"
      "  /SHOW:inspector the request editor over a new request of the table; its lines and\n"
      "                  the count of records it keeps are printed after\n"
      "  /TABLE:name     the table the field picker starts from (PERS by default)\n"
      "  /CONSOLE:TERM      draws on the terminal (the default when there is one)\n"
      "  /CONSOLE:HEADLESS  draws into an in-memory screen of 80x25\n"
      "  /SCRIPT:file       headless, driven by the keys and checks of the script file\n"
      "  /DUMP:dir          where the script's \"dump\" lines write the screen\n"
      "  /OUT:file          the choice goes to the file (UTF-8) instead of standard output\n"
      "\n"
      "The choice is printed when the picker or dialog ends (\"отказ\" when cancelled).\n");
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
  if (!program_start::StartWindowTool(screen, g_ui.screen, "reqtool ui",
                                      program_start::ToolVersionInfo("REQTOOL", "", 0, __DATE__)))
    return 2;
  requests::InitRequests();
  int status = 0;
  try {
    const std::string file = core::Utf8ToOem(g_ui.database);
    // Declared before the engine is installed, so its destructor runs when the block is left,
    // after g_db is disposed on the normal path and also when an exception is thrown.
    program_start::tEngineLeave leave;
    dblayer::znInstallEx(file, 1, 1);
    g_db = dblayer::DataBaseOpen(file, true);
    if (g_db == nullptr) core::RaiseLogged("База данных не открыта.");
    // Has to be in place before ExecuteTool, which needs the application this handler makes.
    core::InstallAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeApp));
    status = program_start::ExecuteTool(screen, g_run, "reqtool", g_ui.screen);
    CountKept();
    core::RemoveAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeApp));
    core::DisposeObject(g_db);
    g_db = nullptr;
  } catch (const core::Exception& e) {
    // The message joins the lines already collected, so it also goes to the /OUT: file when one is
    // named.
    Out(e.Message());
    status = 1;
  } catch (const std::exception& e) {
    Out(e.what());
    status = 1;
  }
  // Kept apart from the block above so that the lines gathered before a failure are still written;
  // a failed write goes to standard error instead.
  try {
    FlushOut();
  } catch (const std::exception& e) {
    Say("reqtool ui: " + core::OemToUtf8(e.what()));
    status = 1;
  }
  requests::DoneRequests();
  program_start::EndWindowProgram(0);
  core::DoneRuntime();
  // A failure of the tool itself wins; otherwise the script's status is the exit status.
  return status != 0 ? status : g_run.status;
}

}  // namespace reqtool
