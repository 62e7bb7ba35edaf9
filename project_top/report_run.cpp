// The constructor's report-form runs and the built-in forms.
#include "project_top/report_run.h"

#include "cellui/cellui.h"
#include "dialogs_top/report_launch.h"

namespace project_top {

namespace rw = reportwriter;

namespace {

// A field of the form's own description: only its name and kind reach the image.
dblayer::tpSchemaField* Field(dblayer::TSchemaDef* def, const char* name, uint8_t type, uint16_t size) {
  return dblayer::CreateSchemaField(def, name, name, type, size, 0, "");
}

// Hangs a new node under the parent in the parent's own collection. Link kind and name are set
// before InsertNode, so the collection receives a finished node.
rw::tFDItem* AddNode(rw::tFDItem* parent, dblayer::PTransInfo path, uint8_t link, const char* name) {
  auto* node = new rw::tFDItem(parent, std::move(path));
  node->LinkKind = link;
  node->Name = name;
  parent->Collection()->InsertNode(node);
  return node;
}

rw::tFFStr* AddLine(rw::tFSCol& form, uint8_t kind) {
  auto* line = new rw::tFFStr();
  line->StrKind = kind;
  form.Insert(line);
  return line;
}

void Text(rw::tFFStr* line, const char* text, uint8_t width) {
  auto* f = new rw::tRFStr();
  line->AddField(f);
  f->Width = width;
  f->Text = text;
}

// Adds a data field to a line. The same node is both source and managing node, which ties the
// printed value to record changes in the table it is read from.
void Value(rw::tFFStr* line, rw::tFDItem* node, const char* field, uint8_t width) {
  auto* f = new rw::tRFValue();
  line->AddField(f);
  f->Width = width;
  f->SetManNode(node);
  f->ManKind = rw::kManOnRecChange;
  f->SetSrcNode(node);
  f->DBField = field;
}

// Describes the way from one table to another by field positions. Without a target the path has a
// single step and from_field is ignored. With one, the first step holds the outgoing field and the
// second the incoming field.
dblayer::PTransInfo Path(dblayer::TSubSchema* from, int from_field, dblayer::TSubSchema* to, int to_field) {
  dblayer::PTransInfo path = dblayer::NewTransInfo(to != nullptr ? 2 : 1);
  path->steps[0].table = from;
  if (to == nullptr) return path;
  path->steps[0].outgoing = static_cast<int16_t>(from_field);
  path->steps[1].table = to;
  path->steps[1].incoming = static_cast<int16_t>(to_field);
  return path;
}

// The sessions the repair found (the outside set), one line a session: its station (by name
// when STATIONS names them), the entry and the exit.
std::string MakeImage(bool stations) {
  // Builds a small schema in memory, lays the form over it and returns the form's file image as
  // bytes. The schema is declared before the form and so is destroyed after it, which matters
  // because the form's nodes point to the schema's tables.
  core::Owned<dblayer::TSchemaDef> def(new dblayer::TSchemaDef());
  def->PutDataBaseName("");
  // The station field is defined once and put into both tables, so the two sides of the join share
  // one definition.
  dblayer::tpSchemaField* station = Field(def.get(), "КодСтанции", dblayer::ftLongInt, 10);
  dblayer::tpSchemaField* session = Field(def.get(), "КодСеанса", dblayer::ftLongInt, 10);
  dblayer::TSubSchema* seans = dblayer::CreateSubSchema(def.get(), "SEANS", "Сеансы работы", "");
  // The order of these calls fixes the field positions used by the join: the session code is field
  // 1 and the station code field 2.
  dblayer::CreateSubSchemaField(seans, session, 0, "", "");
  dblayer::CreateSubSchemaField(seans, station, 0, "", "");
  // The names given here and in the next loop must match, letter for letter, those passed to Value
  // below, since the form refers to its fields by name.
  for (const char* name : {"ДатаВхода", "ДатаВыхода"})
    dblayer::CreateSubSchemaField(seans, Field(def.get(), name, dblayer::ftDate, 8), 0, "", "");
  for (const char* name : {"ВремяВхода", "ВремяВыход"})
    dblayer::CreateSubSchemaField(seans, Field(def.get(), name, dblayer::ftTime, 8), 0, "", "");
  dblayer::TSubSchema* stations_table = nullptr;
  if (stations) {
    stations_table = dblayer::CreateSubSchema(def.get(), "STATIONS", "Станции", "");
    dblayer::CreateSubSchemaField(stations_table, station, 0, "", "");
    dblayer::CreateSubSchemaField(stations_table, Field(def.get(), "ИмяСтанции", dblayer::ftAsciz, 12), 0, "", "");
  }
  // Runs after the last table and field have been added, so that it covers the whole schema.
  def->ConstrAliases();
  core::Owned<rw::tFSCol> form(new rw::tFSCol(nullptr));
  rw::tFDItem* s = AddNode(form->Nodes()->Node(0), Path(seans, 0, nullptr, 0), rw::kLinkAlternative, "S");
  // Only the session node is marked for the outside set; the station node merely follows it
  // through the join.
  s->Flags |= rw::kNodeOuterLimit;
  // Joins field 2 of SEANS to field 1 of STATIONS, the station code on both sides. Without
  // STATIONS the pointer stays null and the body line below takes the code instead.
  rw::tFDItem* st = stations ? AddNode(s, Path(seans, 2, stations_table, 1), rw::kLinkEqual, "N") : nullptr;
  rw::tFFStr* title = AddLine(*form, rw::kStrFormHeader);
  Text(title, "Сеансы с проблемной датой", 40);
  rw::tFFStr* head = AddLine(*form, rw::kStrFormHeader);
  // Header and body use the same widths, 10 + 12 + 4 * 12 = 70 columns, so each caption stands
  // over its value. A width changed here must be changed in the body line too.
  Text(head, "Сеанс", 10);
  Text(head, stations ? "Станция" : "Код станции", 12);
  for (const char* caption : {"Дата входа", "Время", "Дата выхода", "Время"}) Text(head, caption, 12);
  rw::tFFStr* line = AddLine(*form, rw::kStrBody);
  Value(line, s, "КодСеанса", 10);
  // Both branches are 12 wide, so the date and time columns stay in place whether the name or the
  // code is printed.
  if (st != nullptr) Value(line, st, "ИмяСтанции", 12);
  else Value(line, s, "КодСтанции", 12);
  Value(line, s, "ДатаВхода", 12);
  Value(line, s, "ВремяВхода", 12);
  Value(line, s, "ДатаВыхода", 12);
  Value(line, s, "ВремяВыход", 12);
  form->SetNFlags();
  // The image is a separate string, so the form and the schema can be freed on return.
  return rw::FormFileImage(*form);
}

// The main database's tables of binary data get their descriptions as it opens: the export
// log's stored reports are read back through them.
void hnd_MainDataBaseOpen(core::tEventCall& call) {
  // The other handlers run first, so a refusal set by one of them is seen in the check below and
  // no descriptions are prepared for a refused database.
  core::PassEvent(call);
  auto* rec = static_cast<dblayer::tEvent_DataBaseOpen*>(call.Data);
  if (rec != nullptr && rec->DataBase != nullptr && rec->Refuse == 0) dblayer::BinData_PrepareSUBD(rec->DataBase);
}

}  // namespace

std::string BuiltInFormImage(bool stations) { return MakeImage(stations); }

// Reads a built-in form back from the resource that InitReportRun registered, so it works only
// between InitReportRun and DoneReportRun. A mismatch with the database structure, or no form at
// all, raises an error carrying the reader's messages.
core::Owned<rw::tFSCol> LoadBuiltInForm(bool stations) {
  const char* name = stations ? kStationsForm : kNoStationsForm;
  core::Owned<core::tResourceFile> file(rw::CreateRF(new core::tResourceStream(core::kMainInstance, kFormResourceType, name)));
  rw::tReadResult result;
  core::Owned<rw::tFSCol> form = rw::ReadRForm(*file, result);
  if (result.Mismatch || form == nullptr)
    core::RaiseLogged("Отчет не соответствует структуре БД!\rОбратитесь к администратору.\r" + result.Messages);
  // The form was not read from a disk file, so the resource name serves as its file name.
  form->FileName = name;
  return form;
}

// Runs a report by name. The selection may be a record set or a table; an object of another type
// leaves the selection null, and the form is still run.
void hnd_ExecRWF(core::tEventCall& call) {
  auto* rec = static_cast<cellui::tEvent_ExecRWF*>(call.Data);
  call.Handled = true;
  dialogs_top::tRpFormRun run;
  run.Report = rec->Name;
  run.Selection = dynamic_cast<dblayer::tSAB*>(rec->Selection);
  // A table given as the outside set is taken as its records.
  core::Owned<dblayer::tSAB> from_table;
  if (run.Selection == nullptr)
    if (auto* table = dynamic_cast<dblayer::TAZnTable*>(rec->Selection)) {
      // The converted set is owned outside the if, because run.Selection is a plain pointer that
      // must stay valid until RunRpForm returns.
      from_table.reset(dblayer::DBTableToRel(table));
      run.Selection = from_table.get();
    }
  run.Temporary = true;
  rec->Ran = dialogs_top::RunRpForm(run);
}

void hnd_ExecLoadedRWF(core::tEventCall& call) {
  auto* rec = static_cast<cellui::tEvent_ExecLoadedRWF*>(call.Data);
  auto* form = dynamic_cast<rw::tFSCol*>(rec->Form);
  // An object that is not a report form leaves the event unhandled, so another handler can still
  // take it.
  if (form == nullptr) return;
  call.Handled = true;
  core::Owned<dblayer::tSAB> from_table;
  auto* selection = dynamic_cast<dblayer::tSAB*>(rec->Selection);
  if (selection == nullptr)
    if (auto* table = dynamic_cast<dblayer::TAZnTable*>(rec->Selection)) {
      from_table.reset(dblayer::DBTableToRel(table));
      selection = from_table.get();
    }
  // The result and the cancel flag go back to the sender through the event record.
  rec->Result = rw::ExecLoadedRWFForm(*form, selection, rec->Cancelled);
}

// Builds and registers both form images before the handlers are installed, so a form is available
// by the time an event can ask for it.
void InitReportRun() {
  core::RegisterResource(kStationsForm, kFormResourceType, MakeImage(true));
  core::RegisterResource(kNoStationsForm, kFormResourceType, MakeImage(false));
  core::InstallAppEventHandler(cellui::kEvExecRWF, core::Proc2EventHandler(&hnd_ExecRWF));
  core::InstallAppEventHandler(cellui::kEvExecLoadedRWF, core::Proc2EventHandler(&hnd_ExecLoadedRWF));
  core::InstallAppEventHandler(dblayer::kEvMainDataBaseOpen, core::Proc2EventHandler(&hnd_MainDataBaseOpen));
}

// Undoes InitReportRun in reverse order: the handlers go first, then the forms. Each handler is
// wrapped from the same function again so that the removal can find it.
void DoneReportRun() {
  core::RemoveAppEventHandler(dblayer::kEvMainDataBaseOpen, core::Proc2EventHandler(&hnd_MainDataBaseOpen));
  core::RemoveAppEventHandler(cellui::kEvExecLoadedRWF, core::Proc2EventHandler(&hnd_ExecLoadedRWF));
  core::RemoveAppEventHandler(cellui::kEvExecRWF, core::Proc2EventHandler(&hnd_ExecRWF));
  core::UnregisterResource(kNoStationsForm, kFormResourceType);
  core::UnregisterResource(kStationsForm, kFormResourceType);
}

}  // namespace project_top
