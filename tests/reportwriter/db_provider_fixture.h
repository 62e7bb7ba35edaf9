// Report runs over a database of this process: ZNREP (tests/reportwriter/znrep.spec describes
// the same tables for dbltool), its tables created in the scratch directory and filled with
//   T  Код 1..3; Имя Альфа, Бета, Гамма; Группа 1, 1.1, 2
//   C  Код 11, 12 (КодТемы 1), 21, 22 (2), 31, 32 (3); Сумма = 10 × Код;
//      Группа 1.1, 1.1.1, 1, 2.1, 2, 3
//   D  КодТемы 1 and 3 (a unique key: read by one key search); Примеч о первой, о третьей
// and forms built on it: root, T as an alternative node, C under T by КодТемы.
#ifndef TESTS_REPORTWRITER_DB_PROVIDER_FIXTURE_H_
#define TESTS_REPORTWRITER_DB_PROVIDER_FIXTURE_H_

#include <string>
#include <vector>

#include "dblayer/schema_file.h"
#include "reportwriter/reportwriter.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/requests/morvina_schema.h"
#include "tests/requests/requests_fixture.h"

namespace reportwriter::testing {

// Builds a small three-table database on disk and gives report tests the helpers to lay out forms
// over it and compare what they print. Setup writes a schema made in memory to a file, opens that
// file as a database, creates its tables and fills them through change tables. A test then adds
// nodes, lines and fields to a form, runs it into a memory stream and splits the markup into
// lines. Table pointers come from the opened database, so forms can be built only between setup
// and teardown.
inline dblayer::TSchemaDef* ZnRepSchema() {
  using namespace dblayer;
  auto* def = new TSchemaDef();
  def->PutDataBaseName("ZNREP");
  def->PutDataBaseTitle("Отчеты");
  auto field = [&](const char* name, uint8_t type, uint16_t size) { return CreateSchemaField(def, name, "", type, size, 0, ""); };
  tpSchemaField* code = field("Код", ftLongInt, 0);
  tpSchemaField* name = field("Имя", ftAsciz, 20);
  tpSchemaField* group = field("Группа", ftCode, 3);
  tpSchemaField* topic = field("КодТемы", ftLongInt, 0);
  tpSchemaField* sum = field("Сумма", ftLongInt, 0);
  tpSchemaField* note = field("Примеч", ftAsciz, 20);
  constexpr uint32_t kMainKey = kFieldMain | kFieldUnique | kFieldKey | kFieldData;
  TSubSchema* t = CreateSubSchema(def, "T", "Темы", "");
  t->PutModeOpen(3);
  // The order of these calls numbers the fields from 1, and the tests name fields by number in
  // links, requests and sort lists. In T, 3 is Группа; in C, 2 is КодТемы, 4 is Сумма and 5 is
  // Группа. Inserting a field in the middle shifts them.
  CreateSubSchemaField(t, code, kMainKey, "", "");
  CreateSubSchemaField(t, name, kFieldData, "", "");
  CreateSubSchemaField(t, group, kFieldKey | kFieldData, "", "");
  TSubSchema* c = CreateSubSchema(def, "C", "Статьи", "");
  c->PutModeOpen(3);
  CreateSubSchemaField(c, code, kMainKey, "", "");
  // A key but not unique, since several articles share a topic; a link to it therefore yields a
  // set of records, not a single one.
  CreateSubSchemaField(c, topic, kFieldKey | kFieldData, "", "");
  CreateSubSchemaField(c, name, kFieldData, "", "");
  CreateSubSchemaField(c, sum, kFieldData, "", "");
  CreateSubSchemaField(c, group, kFieldKey | kFieldData, "", "");
  TSubSchema* d = CreateSubSchema(def, "D", "Заметки", "");
  d->PutModeOpen(3);
  CreateSubSchemaField(d, topic, kFieldUnique | kFieldKey | kFieldData, "", "");
  CreateSubSchemaField(d, note, kFieldData, "", "");
  def->ConstrAliases();
  return def;
}

// A code's levels as its stored bytes ("1.1" is 1, 1, 0).
inline std::vector<uint8_t> CodeBytes(const std::string& levels, size_t length = 3) {
  // One byte more than the levels need; the loop never writes it, so it stays zero.
  std::vector<uint8_t> bytes(length + 1, 0);
  size_t i = 0;
  int level = 0;
  // The added dot closes the last level, which would otherwise never be stored: "2.1" is walked as
  // "2.1." and gives 2, 1, 0, 0. The text must hold only digits and dots, as other characters are
  // not checked.
  for (char ch : levels + ".") {
    if (ch == '.') {
      // Levels past the length are dropped, and a level has to fit one byte.
      if (i < length) bytes[i++] = static_cast<uint8_t>(level);
      level = 0;
    } else {
      level = level * 10 + (ch - '0');
    }
  }
  return bytes;
}

class ZnRepTest : public requests::testing::RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    InitReportWriter();
    engine_.init.station_name = "ST1";
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    // Needed only to write the file; it is released when setup ends, so the table pointers below
    // are looked up in the opened database's schema instead.
    core::Owned<dblayer::TSchemaDef> def(ZnRepSchema());
    const std::string file = dir_ / "ZNREP.ZST";
    dblayer::SchemaDefWrite(file, *def);
    db_ = dblayer::DataBaseOpen(file, true);
    // A fatal failure here leaves setup at once; the test body is then skipped, but TearDown still
    // runs.
    ASSERT_NE(db_, nullptr);
    for (int i = 0; i < db_->Schema()->GetSubSchemasNumber(); ++i)
      ASSERT_EQ(dblayer::CreateTable(true, *db_->Schema()->FindSubSchemaIndex(i)), 0);
    t_table_ = db_->Schema()->FindSubSchemaAddr("T");
    c_table_ = db_->Schema()->FindSubSchemaAddr("C");
    d_table_ = db_->Schema()->FindSubSchemaAddr("D");
    const char* names[] = {"Альфа", "Бета", "Гамма"};
    const char* groups[] = {"1", "1.1", "2"};
    for (int i = 1; i <= 3; ++i) AddT(i, names[i - 1], groups[i - 1]);
    const char* titles[] = {"Первая", "Вторая", "Третья", "Четвертая", "Пятая", "Шестая"};
    const char* codes[] = {"1.1", "1.1.1", "1", "2.1", "2", "3"};
    for (int i = 0; i < 6; ++i) {
      // Two articles per topic: i = 0 gives 11, i = 3 gives (1 + 1) * 10 + 1 + 1 = 22. Dividing by
      // 10 gives the topic back, 22 / 10 = 2.
      const int code = (i / 2 + 1) * 10 + i % 2 + 1;
      Add("C", [&](dblayer::tIARecord& r) {
        r.SetAsInteger("Код", code);
        r.SetAsInteger("КодТемы", code / 10);
        r.SetAsString("Имя", titles[i]);
        r.SetAsInteger("Сумма", code * 10);
        // Set by number as raw bytes; the temporary vector lives until the call returns.
        r.SetField(5, CodeBytes(codes[i]).data());
      });
    }
    AddD(1, "о первой");
    AddD(3, "о третьей");
  }
  // Undoes setup backwards: the tables go before the database they were taken from, and the
  // database before the engine stops.
  void TearDown() override {
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) core::DisposeObject(*it);
    owned_.clear();
    core::DisposeObject(db_);
    engine_.Stop();
    DoneReportWriter();
    RequestsTest::TearDown();
  }

  // Appends one record: fill sets the fields of a change table's record, which is then added to
  // the table. It runs before Add returns, so callers may capture locals by reference. Tests also
  // call it to add rows of their own.
  template <class F>
  void Add(const char* name, F fill) {
    dblayer::tTable* table = db_->GetSubTable(name);
    // Each call takes a table object and keeps it until TearDown, while the change table is
    // released right away.
    owned_.push_back(table);
    dblayer::tSimTable* change = table->CreateChangeTab(0);
    fill(*change->Rec());
    table->AddSimDomain(change);
    core::DisposeObject(change);
  }
  void AddT(int code, const char* name, const char* group) {
    Add("T", [&](dblayer::tIARecord& r) {
      r.SetAsInteger("Код", code);
      r.SetAsString("Имя", name);
      r.SetField(3, CodeBytes(group).data());
    });
  }
  void AddD(int topic, const char* note) {
    Add("D", [&](dblayer::tIARecord& r) {
      r.SetAsInteger("КодТемы", topic);
      r.SetAsString("Примеч", note);
    });
  }

  // The new node goes into the parent's collection and the path is moved into it; the returned
  // pointer is for further setup, not for deletion.
  static tFDItem* AddNode(tFDItem* parent, dblayer::PTransInfo path, uint8_t link, const std::string& name) {
    auto* node = new tFDItem(parent, std::move(path));
    node->LinkKind = link;
    node->Name = name;
    parent->Collection()->InsertNode(node);
    return node;
  }
  static tFFStr* AddLine(tFSCol& form, uint8_t kind = kStrBody) {
    auto* line = new tFFStr();
    line->StrKind = kind;
    form.Insert(line);
    return line;
  }
  // Shared start of the field helpers: the field joins the line and is tied to the node, so that
  // it prints when that node's record changes.
  template <class T>
  static T* OnRecord(tFFStr* line, tFDItem* node, uint8_t width, const std::string& name = {}) {
    auto* f = new T();
    f->Name = name;
    line->AddField(f);
    f->Width = width;
    f->SetManNode(node);
    f->ManKind = kManOnRecChange;
    return f;
  }
  static tRFValue* Value(tFFStr* line, tFDItem* node, const std::string& db_field, uint8_t width) {
    auto* f = OnRecord<tRFValue>(line, node, width);
    f->SetSrcNode(node);
    f->DBField = db_field;
    return f;
  }
  // Without a node the text keeps the default management of a new field, as headers and footers
  // want.
  static tRFStr* Str(tFFStr* line, const std::string& text, uint8_t width, tFDItem* node = nullptr) {
    tRFStr* f;
    if (node != nullptr) {
      f = OnRecord<tRFStr>(line, node, width);
    } else {
      f = new tRFStr();
      line->AddField(f);
      f->Width = width;
    }
    f->Text = text;
    return f;
  }
  static tRFGroupTotal* Total(tFFStr* line, tFDItem* managing, tFDItem* source, const std::string& field, uint8_t kind,
                              uint8_t width) {
    auto* f = OnRecord<tRFGroupTotal>(line, managing, width);
    f->SetSrcNode(source);
    // The managing node is also the group, so it sets the span of the total: under T the sums are
    // 230, 430 and 630, under the root a single 1290.
    f->SetGrpNode(managing);
    f->DBField = field;
    f->TotalKind = kind;
    return f;
  }

  // Root, T (alternative, named "T"), C under T by T.Код = C.КодТемы (named "C").
  core::Owned<tFSCol> TopicForm(uint8_t link = kLinkEqual) {
    core::Owned<tFSCol> form(new tFSCol(nullptr));
    tFDCollection& nodes = *form->Nodes();
    t_ = AddNode(nodes.Node(0), requests::testing::Path1(t_table_), kLinkAlternative, "T");
    // Field 1 of T is matched with field 2 of C. Both node pointers belong to the form returned
    // here, and the next call overwrites them.
    c_ = AddNode(t_, requests::testing::Path2(t_table_, 1, c_table_, 2), link, "C");
    return form;
  }

  // The markup of one run over the database.
  static std::string Run(tFSCol& form) {
    core::Owned<tRWFExec> exec(CreateRWFExec());
    // The form stays the caller's, and tests use it again after the run.
    exec->SetForm(&form, false);
    core::Owned<core::tStream> out(new core::tRamStream(1, 4096));
    exec->SetResult(out.get());
    // A failed run throws from here; the exception passes to the test, which checks its message.
    exec->ExecuteOnce();
    std::string text(static_cast<size_t>(out->GetSize()), '\0');
    // Writing left the position at the end, so reading has to start over from the beginning.
    out->Seek(0);
    if (!text.empty()) out->ReadRaw(text.data(), text.size());
    return text;
  }
  // Its lines, trailing blanks and the page end left out.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    // Only text closed by a line end is taken; a remainder after the last one is dropped. Leading
    // blanks and empty lines are kept, so expected values must include them.
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
      std::string line = text.substr(at, end - at);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (line != "#FFD#") lines.push_back(line);
    }
    return lines;
  }

  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
  dblayer::TSubSchema* t_table_ = nullptr;
  dblayer::TSubSchema* c_table_ = nullptr;
  dblayer::TSubSchema* d_table_ = nullptr;
  // Table objects taken by Add, in the order of the calls.
  std::vector<core::TObject*> owned_;
  tFDItem* t_ = nullptr;
  tFDItem* c_ = nullptr;
};

}  // namespace reportwriter::testing

#endif  // TESTS_REPORTWRITER_DB_PROVIDER_FIXTURE_H_
