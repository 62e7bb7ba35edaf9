// Rows of the in-memory data provider over damaged bytes: whatever JSON reads is run through a
// form of a department node and its persons under the root over MORVINA's description (opened
// as the main database without table files), each with a field of every kind it fills; the
// answer to bad rows is the system's message.
#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "core/memory_stream.h"
#include "dblayer/dblayer.h"
#include "fuzz/core_support.h"
#include "platform/testing/memory_env.h"
#include "reportwriter/reportwriter.h"
#include "requests/requests.h"

namespace {

using namespace reportwriter;

// The order of the fields within a table matters: Form() refers to them by number when it links
// DEPT to PERS. The caller takes ownership of the schema.
dblayer::TSchemaDef* Morvina() {
  using namespace dblayer;
  auto* def = new TSchemaDef();
  def->PutDataBaseName("MORVINA");
  auto field = [&](const char* name, uint8_t type, uint16_t size) {
    return CreateSchemaField(def, name, name, type, size, 0, "");
  };
  tpSchemaField* person = field("КодЛица", ftLongInt, 10);
  tpSchemaField* surname = field("Фамилия", ftAsciz, 20);
  tpSchemaField* dept = field("КодОтдела", ftLongInt, 10);
  tpSchemaField* born = field("ДатаРожд", ftDate, 10);
  tpSchemaField* title = field("Название", ftAsciz, 30);
  TSubSchema* pers = CreateSubSchema(def, "PERS", "Лица", "");
  CreateSubSchemaField(pers, person, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(pers, surname, kFieldKey, "", "");
  CreateSubSchemaField(pers, dept, kFieldKey, "", "");
  CreateSubSchemaField(pers, born, 0, "", "");
  TSubSchema* depts = CreateSubSchema(def, "DEPT", "Отделы", "");
  CreateSubSchemaField(depts, dept, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(depts, title, 0, "", "");
  return def;
}

// Set once by Start() and read by Form(), so Start() must have run before a form is built.
dblayer::TSubd* g_db = nullptr;

void Start() {
  static const bool started = [] {
    fuzz::StartCore();
    fuzz::StartDbLayer();
    requests::InitRequests();
    InitReportWriter();
    g_db = dblayer::ProjectOpenBySchema(core::Owned<dblayer::TSchemaDef>(Morvina()), true, "", 0);
    return true;
  }();
  (void)started;
}

// Adds a new field to the line and returns it, so the caller can go on setting what is special to
// its type. The line holds the field from then on, and nothing here deletes it.
template <class T>
T* Field(tFFStr* line, tFDItem* node, uint8_t width, uint8_t kind = kManOnRecChange) {
  auto* f = new T();
  f->Width = width;
  f->SetManNode(node);
  f->ManKind = kind;
  line->AddField(f);
  return f;
}

// The same node both supplies the value and governs when the field is filled; fields needing two
// different nodes are set up by hand in Form().
tRFValue* Value(tFFStr* line, tFDItem* node, const char* name, uint8_t width) {
  auto* f = Field<tRFValue>(line, node, width);
  f->SetSrcNode(node);
  f->DBField = name;
  return f;
}

core::Owned<tFSCol> Form() {
  dblayer::TSubSchema* dept = g_db->Schema()->FindSubSchemaAddr("DEPT");
  dblayer::TSubSchema* pers = g_db->Schema()->FindSubSchemaAddr("PERS");
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  form->PageSize = 12;
  // A new form already has its root as node 0, and the department node is hung under it.
  tFDItem* root = form->Nodes()->Node(0);
  dblayer::PTransInfo p1 = dblayer::NewTransInfo(1);
  p1->steps[0].table = dept;
  auto* t = new tFDItem(root, std::move(p1));
  t->LinkKind = kLinkAlternative;
  t->Name = "T";
  form->Nodes()->InsertNode(t);
  dblayer::PTransInfo p2 = dblayer::NewTransInfo(2);
  p2->steps[0].table = dept;
  // Field numbers count from 1: КодОтдела is field 1 of DEPT and field 3 of PERS, so this step
  // joins each department to its own persons. Inserting a field before it in Morvina() would break
  // the link.
  p2->steps[0].outgoing = 1;
  p2->steps[1].table = pers;
  p2->steps[1].incoming = 3;
  auto* c = new tFDItem(t, std::move(p2));
  c->Name = "C";
  form->Nodes()->InsertNode(c);
  auto* header = new tFFStr();
  header->StrKind = kStrTableHeader;
  form->Insert(header);
  Field<tRFStr>(header, t, 10, kManOnSetChange)->Text = "Отделы";
  auto* line = new tFFStr();
  form->Insert(line);
  Field<tRFNumber>(line, t, 3)->SetSrcNode(t);
  Value(line, t, "Название", 12)->PrintFlags = kPfNoCutBottom;
  // Printed on the department's line but fed from the person node: the source is C, and T is the
  // group over which КодЛица is averaged.
  auto* average = Field<tRFGroupTotal>(line, t, 8);
  average->SetSrcNode(c);
  average->SetGrpNode(t);
  average->DBField = "КодЛица";
  average->TotalKind = kTotAverage;
  auto* person = new tFFStr();
  person->StrKind = kStrCondBody;
  form->Insert(person);
  Value(person, c, "Фамилия", 8)->PrintFlags = kPfOverflowMark;
  Value(person, c, "ДатаРожд", 10);
  auto* part = Field<tRFPartValue>(person, c, 5);
  // Field(0) is the surname, added to this line first, so the order of the calls above decides
  // which field is cut into parts.
  part->SetSrcField(person->Field(0));
  auto* footer = new tFFStr();
  footer->StrKind = kStrPageFooter;
  form->Insert(footer);
  // The page number belongs to no data node, so it is given none and is filled on printing instead
  // of on a change of record.
  Field<tRFParam>(footer, nullptr, 3, kManOnPrint)->Text = kParCurrentPage;
  return form;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs before the memory environment is put in place, so the setup shared by later inputs is not
  // made inside an environment that ends with this call.
  Start();
  if (size > (1 << 16)) return 0;
  // A new environment for each input keeps files of one run out of the next.
  platform::MemoryEnv env;
  platform::ScopedEnv scoped(&env);
  try {
    // Bad JSON throws here, before a form is built. The provider and the form are declared ahead
    // of the executor, which is given plain pointers to them, so both outlive it.
    core::Owned<tMemoryDataProvider> provider(
        new tMemoryDataProvider(ParseJsonRows(std::string_view(reinterpret_cast<const char*>(data), size))));
    core::Owned<tFSCol> form = Form();
    core::Owned<tRWFExec> exec(CreateRWFExec());
    provider->Attach(exec.get());
    exec->SetForm(form.get(), false);
    core::tRamStream out(1, 4096);
    exec->SetResult(&out);
    exec->ExecuteOnce();
  } catch (const std::exception&) {
    // The system's message: the answer to bad rows.
  }
  return 0;
}
