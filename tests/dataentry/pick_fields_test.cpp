// Pick fields over the main database: which field gets which, the record pick's key check,
// request and choice window, the file pick's mask, the folder pick, the lists of tables
// joined to a record, and those tables as the additional part of the record's dialog.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "core/code_pages.h"
#include "core/files.h"
#include "core/format.h"
#include "core/named_events.h"
#include "core/short_strings.h"
#include "dataentry/dataentry.h"
#include "requests/requests.h"
#include "tests/cellui/app_fixture.h"
#include "tests/dataentry/entry_fixture.h"

namespace dataentry {
namespace {

using cellui::testing_support::KeyEv;
using testing::EntryTest;

cellui::tRect R(int ax, int ay, int bx, int by) {
  return cellui::tRect{{int16_t(ax), int16_t(ay)}, {int16_t(bx), int16_t(by)}};
}

// CARDDB with more tables:
//   DEPTS  Отд (main), Назв (sense, text 20); 1 "Бухгалтерия", 2 "Склад", 3 "Гараж"
//   STAFF  Таб (main), Фам (sense), Отд (key and sense: refers to DEPTS), mmFileName,
//          "Имя файла", "Имя кат", Прим (text)
//   NOTES  Таб (key), Текст (memo): texts of the staff
//   SECRET Таб (key), Пароль: above every session's level
//   MultiDef  mmSubName, mmFileExt: file masks by name
class PickFieldsTest : public EntryTest {
 protected:
  dblayer::TSchemaDef* MakeSchema() override {
    using namespace dblayer;
    TSchemaDef* def = testing::CardSchema();
    auto field = [&](const char* name, uint8_t type, uint16_t size) {
      return CreateSchemaField(def, name, name, type, size, 0, "");
    };
    tpSchemaField* dept = field("Отд", ftLongInt, 10);
    tpSchemaField* title = field("Назв", ftAsciz, 20);
    tpSchemaField* number = field("Таб", ftLongInt, 10);
    tpSchemaField* surname = field("Фам", ftAsciz, 20);
    tpSchemaField* file = field("mmFileName", ftAsciz, 40);
    tpSchemaField* bin_file = field("Имя файла", ftAsciz, 40);
    tpSchemaField* folder = field("Имя кат", ftAsciz, 40);
    tpSchemaField* note = field("Прим", ftAsciz, 40);
    tpSchemaField* text = field("Текст", ftMemo, 200);
    tpSchemaField* password = field("Пароль", ftAsciz, 20);
    tpSchemaField* sub = field("mmSubName", ftAsciz, 8);
    tpSchemaField* ext = field("mmFileExt", ftAsciz, 40);
    auto table = [&](const char* name, const char* title_text) {
      TSubSchema* t = CreateSubSchema(def, name, title_text, "");
      t->PutSubSchemaAccessLevel(5);
      t->PutModeOpen(3);
      t->PutSubFlag(7);
      return t;
    };
    TSubSchema* depts = table("DEPTS", "Отделы");
    CreateSubSchemaField(depts, dept, kFieldMain | kFieldUnique | kFieldKey | 0x03, "", "");
    CreateSubSchemaField(depts, title, kFlagSense | 0x03, "", "");
    TSubSchema* staff = table("STAFF", "Сотрудники");
    CreateSubSchemaField(staff, number, kFieldMain | kFieldUnique | kFieldKey | 0x03, "", "");
    CreateSubSchemaField(staff, surname, kFlagSense | 0x03, "", "");
    CreateSubSchemaField(staff, dept, kFieldKey | kFlagSense | 0x03, "", "");
    for (tpSchemaField* f : {file, bin_file, folder, note}) CreateSubSchemaField(staff, f, 0x03, "", "");
    TSubSchema* notes = table("NOTES", "Заметки");
    CreateSubSchemaField(notes, number, kFieldKey | 0x03, "", "");
    CreateSubSchemaField(notes, text, 0x03, "", "");
    TSubSchema* secret = table("SECRET", "Секреты");
    secret->PutSubSchemaAccessLevel(2);
    CreateSubSchemaField(secret, number, kFieldKey | 0x03, "", "");
    CreateSubSchemaField(secret, password, 0x03, "", "");
    TSubSchema* multi = table("MultiDef", "Мультимедиа");
    CreateSubSchemaField(multi, sub, 0x03, "", "");
    CreateSubSchemaField(multi, ext, 0x03, "", "");
    return def;
  }
  void SetUp() override {
    EntryTest::SetUp();
    browsers::InitBrowsers();
    Session().Level = 3;
    Add("DEPTS", {{"Отд", "1"}, {"Назв", "Бухгалтерия"}});
    Add("DEPTS", {{"Отд", "2"}, {"Назв", "Склад"}});
    Add("DEPTS", {{"Отд", "3"}, {"Назв", "Гараж"}});
  }
  void TearDown() override {
    browsers::DoneBrowsers();
    EntryTest::TearDown();
  }
  void Add(const char* table, std::initializer_list<std::pair<const char*, const char*>> values) {
    dblayer::tTable* t = OpenTable(table);
    dblayer::tSimTable* change = t->CreateChangeTab(0);
    for (auto [name, value] : values) {
      const int n = change->Rec()->FieldFromNameE(name);
      if (change->Rec()->FieldType(n) == dblayer::ftAsciz) change->Rec()->SetAsStringByNumber(n, value);
      else change->Rec()->SetAsIntegerByNumber(n, std::stoi(value));
    }
    t->AddSimDomain(change);
    core::DisposeObject(change);
  }
  // A dialog holding the field's input and the pick field the builder gives it (or none).
  struct Field {
    core::Owned<cellui::tDialog> dialog;
    dialogs::TAbstractInput* input = nullptr;
    cellui::tView* pick = nullptr;
  };
  Field Build(dblayer::tIARecord* record, const char* name, int box_width = 40) {
    Field f;
    f.dialog.reset(new cellui::tDialog(R(0, 0, 78, 6), "Карточка"));
    const int n = record->FieldFromNameE(name);
    f.input = dynamic_cast<dialogs::TAbstractInput*>(dialogs::CreateIntInptLine(R(10, 2, 30, 3), record, n));
    if (f.input != nullptr) f.dialog->Insert(f.input);
    f.pick = InputRefHook()(R(30, 2, 30 + box_width, 3), record, n, f.input);
    if (auto* pick = dynamic_cast<dialogs::TAbstractSense*>(f.pick)) {
      if (pick->SenseInput != nullptr) f.dialog->Insert(pick->SenseInput);
      f.dialog->Insert(pick);
    }
    return f;
  }
  dblayer::tIARecord* StaffRecord() { return OpenTable("STAFF")->Rec(); }
  static std::string Trimmed(std::string s) { return core::TrimSp(s); }
  // A request on DEPTS keeping the department of that name.
  static requests::tRootReq* OnlyDept(const char* name) {
    dblayer::TSubSchema* depts = dblayer::GetMainSUBD()->Schema()->FindSubSchemaAddr("DEPTS");
    requests::tRootReq* root = requests::NewRootReq(depts, 0);
    requests::nNewRequest(root, requests::kOpEqual, "DEPTS", {requests::tReqValue::OfText(name)}, "Назв");
    return root;
  }
  static bool Shows(const std::string& screen, const std::string& text) {
    return screen.find(core::OemToUtf8(text)) != std::string::npos;
  }
};

TEST_F(PickFieldsTest, TheBuilderGivesEachFieldItsPickField) {
  struct Case {
    const char* field;
    const core::TMetaClass* kind;  // null: none
    int description_left, description_right;  // of a record pick's description line; 0 none
  } cases[] = {
      {"Отд", tSense::StaticClass(), 33, 55},  // DEPTS's description: "Назв", 20 wide
      {"mmFileName", tSensFileInpt::StaticClass(), 0, 0},
      {"Имя файла", tSenseFileInput::StaticClass(), 0, 0},
      {"Имя кат", TDirectorySense::StaticClass(), 0, 0},
      {"Прим", nullptr, 0, 0},
      {"Фам", nullptr, 0, 0},   // a sense field without a table whose main key it is
      {"Таб", nullptr, 0, 0},   // the table's own main key
  };
  dblayer::tIARecord* record = StaffRecord();
  for (const Case& k : cases) {
    SCOPED_TRACE(core::OemToUtf8(k.field));
    Field f = Build(record, k.field);
    if (k.kind == nullptr) {
      EXPECT_EQ(f.pick, nullptr);
      continue;
    }
    ASSERT_NE(f.pick, nullptr);
    EXPECT_EQ(f.pick->ClassType(), k.kind);
    auto* pick = static_cast<dialogs::TAbstractSense*>(f.pick);
    EXPECT_EQ(pick->KeyLink, f.input);
    EXPECT_EQ(pick->Left, 30);
    EXPECT_EQ(pick->Width, 3);
    if (k.description_left == 0) {
      EXPECT_EQ(pick->SenseInput, nullptr);
    } else {
      ASSERT_NE(pick->SenseInput, nullptr);
      EXPECT_EQ(pick->SenseInput->Left, k.description_left);
      EXPECT_EQ(pick->SenseInput->Left + pick->SenseInput->Width, k.description_right);
      EXPECT_EQ(static_cast<tSense*>(pick)->TableName, "DEPTS");
      // A long integer key is typed in at most its display width.
      EXPECT_EQ(f.input->MaxLength, 11);
    }
  }
  // A box too narrow for a description: the record pick alone.
  Field narrow = Build(record, "Отд", 3);
  ASSERT_NE(dynamic_cast<tSense*>(narrow.pick), nullptr);
  EXPECT_EQ(static_cast<tSense*>(narrow.pick)->SenseInput, nullptr);
  // While parameters are entered the same pick field only shows what a value means.
  {
    tScopedChangeSense shown;
    Field f = Build(record, "Отд");
    ASSERT_NE(dynamic_cast<tSense*>(f.pick), nullptr);
    EXPECT_EQ(static_cast<tSense*>(f.pick)->CheckMode, 2);
  }
  Field after = Build(record, "Отд");
  EXPECT_EQ(static_cast<tSense*>(after.pick)->CheckMode, 0);
}

TEST_F(PickFieldsTest, TheKeyCheckShowsTheRecordsDescriptionAndARequestLimitsIt) {
  dblayer::tIARecord* record = StaffRecord();
  Field f = Build(record, "Отд");
  auto* sense = dynamic_cast<tSense*>(f.pick);
  ASSERT_NE(sense, nullptr);
  ASSERT_NE(sense->SenseInput, nullptr);
  const int dept = record->FieldFromNameE("Отд");
  struct Case {
    int key;
    bool found;
    const char* description;
  } cases[] = {{1, true, "Бухгалтерия"}, {2, true, "Склад"}, {5, false, ""}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    sense->SenseInput->fSetData("было");
    record->SetAsIntegerByNumber(dept, k.key);
    EXPECT_EQ(sense->GetSense(f.input->FieldData), k.found);
    EXPECT_EQ(Trimmed(sense->SenseInput->Data), k.description);
    EXPECT_EQ(f.input->Data, std::to_string(k.key));
  }
  // A request of a handler narrows the records the key may name; a refusal fails the check.
  int asked = 0;
  uint8_t refuse = 0;
  cellui::testing_support::Hook supply([&](core::tEventCall& call) {
    auto* e = static_cast<tEvent_SenseRequest*>(call.Data);
    ++asked;
    EXPECT_EQ(e->Purpose, 0);
    e->Request = OnlyDept("Склад");
    e->Refused = refuse;
  });
  core::InstallEventHandler(sense, kEvSenseRequest, supply.Handler());
  record->SetAsIntegerByNumber(dept, 1);
  EXPECT_FALSE(sense->GetSense(f.input->FieldData));
  EXPECT_EQ(Trimmed(sense->SenseInput->Data), "");
  record->SetAsIntegerByNumber(dept, 2);
  EXPECT_TRUE(sense->GetSense(f.input->FieldData));
  refuse = 1;
  EXPECT_FALSE(sense->GetSense(f.input->FieldData));
  EXPECT_EQ(asked, 3);
  core::RemoveEventHandler(sense, kEvSenseRequest, supply.Handler());
}

TEST_F(PickFieldsTest, TheChoiceWindowPicksARecordAndAnEmptyTableKeepsItOpen) {
  dblayer::tIARecord* record = StaffRecord();
  Field f = Build(record, "Отд");
  auto* sense = dynamic_cast<tSense*>(f.pick);
  ASSERT_NE(sense, nullptr);
  const int dept = record->FieldFromNameE("Отд");
  record->SetAsIntegerByNumber(dept, 1);
  f.input->SetData(f.input->FieldData);
  std::vector<std::string> screens;
  {
    test_support::ScreenScript script(app_->app(), screens);
    // The window opens on the field's record; one line down is the next department.
    script.Run({{KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter)}});
    EXPECT_TRUE(sense->GetMessage());
  }
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_TRUE(Shows(screens[0], "Отделы"));
  EXPECT_TRUE(Shows(screens[0], "Гараж"));
  EXPECT_EQ(sense->Browser, nullptr);
  EXPECT_EQ(record->GetAsIntegerByNumber(dept), 2);
  EXPECT_EQ(Trimmed(sense->SenseInput->Data), "Склад");

  // A request for the window that no record passes: Enter keeps it, Esc gives nothing.
  cellui::testing_support::Hook none([&](core::tEventCall& call) {
    auto* e = static_cast<tEvent_SenseRequest*>(call.Data);
    if (e->Purpose == 1) e->Request = OnlyDept("Нет такого");
  });
  core::InstallEventHandler(sense, kEvSenseRequest, none.Handler());
  screens.clear();
  {
    test_support::ScreenScript script(app_->app(), screens);
    script.Run({{KeyEv(cellui::kbEnter)}, {KeyEv(cellui::kbEsc)}});
    EXPECT_FALSE(sense->GetMessage());
  }
  core::RemoveEventHandler(sense, kEvSenseRequest, none.Handler());
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_TRUE(Shows(screens[1], "Отделы"));
  EXPECT_FALSE(Shows(screens[1], "Склад"));
  EXPECT_EQ(record->GetAsIntegerByNumber(dept), 2);

  // A record refused on the way out keeps the window open too.
  int offered = 0;
  cellui::testing_support::Hook refuse([&](core::tEventCall& call) {
    ++offered;
    static_cast<tEvent_SenseRecord*>(call.Data)->Refused = 1;
  });
  core::InstallEventHandler(sense, kEvSenseRecord, refuse.Handler());
  screens.clear();
  {
    test_support::ScreenScript script(app_->app(), screens);
    script.Run({{KeyEv(cellui::kbEnter)}, {KeyEv(cellui::kbEsc)}});
    EXPECT_FALSE(sense->GetMessage());
  }
  core::RemoveEventHandler(sense, kEvSenseRecord, refuse.Handler());
  EXPECT_EQ(offered, 1);
  EXPECT_EQ(screens.size(), 2u);
}

TEST_F(PickFieldsTest, TheFolderPickStoresAFolderRelativeToItsBaseAndOffersToMakeAMissingOne) {
  const std::string base = dir_ / "base";
  for (const char* d : {"sub/inner", "sub2"}) ASSERT_TRUE(core::SCreateDir(base + "/" + d));
  dblayer::tIARecord* record = StaffRecord();
  Field f = Build(record, "Имя кат");
  auto* folder = dynamic_cast<TDirectorySense*>(f.pick);
  ASSERT_NE(folder, nullptr);
  folder->BaseFolder = base;
  // Typed relative: the dialog opens on the joined path; the folder chosen is stored relative.
  record->SetAsString("Имя кат", "sub");
  f.input->SetData(f.input->FieldData);
  std::vector<std::string> screens;
  {
    test_support::ScreenScript script(app_->app(), screens);
    script.Run({{KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter)}});
    EXPECT_TRUE(folder->GetMessage());
  }
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_TRUE(Shows(screens[0], "Выбор каталога"));
  EXPECT_EQ(Trimmed(record->GetAsString("Имя кат")), "sub2");

  // A folder that does not exist: made on Yes (with the folders above it), kept missing on No;
  // a failure says so.
  const std::string file = dir_ / "plain.txt";
  const core::FileHandle made = core::SFileCreate(file);
  ASSERT_NE(made, core::kInvalidHandle);
  core::FileClose(made);
  struct Case {
    std::string typed;
    int answer;
    bool passes, made;
    std::string message;
  } cases[] = {
      {"new/deeper", 12, true, true, ""},
      {"other", 13, false, false, ""},
      {file + "/x", 12, false, false, std::string("Ошибка при создании каталога ") + file + "/x"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    project::testing::Boxes().clear();
    project::testing::BoxAnswer() = k.answer;
    std::vector<char> key(k.typed.begin(), k.typed.end());
    key.push_back(0);
    f.input->Data = k.typed;
    EXPECT_EQ(folder->DoGetSense(nullptr), k.passes);
    const std::string where = k.typed[0] == '/' ? k.typed : base + "/" + k.typed;
    EXPECT_EQ(core::PathExists(where), k.made);
    ASSERT_GE(project::testing::Boxes().size(), 1u);
    EXPECT_EQ(project::testing::Boxes()[0], core::Format(kMsgDirMissing, k.typed.c_str()));
    if (!k.message.empty()) {
      ASSERT_EQ(project::testing::Boxes().size(), 2u);
      EXPECT_EQ(project::testing::Boxes()[1], k.message);
    }
  }
  // An existing folder passes without a question.
  project::testing::Boxes().clear();
  f.input->Data = "sub";
  EXPECT_TRUE(folder->DoGetSense(nullptr));
  EXPECT_TRUE(project::testing::Boxes().empty());
}

TEST_F(PickFieldsTest, TheFilePickTakesItsMaskFromMultiDef) {
  for (const char* d : {"DOCS", "abs"}) ASSERT_TRUE(core::SCreateDir(dir_ / d));
  const std::string abs = dir_ / "abs/*.PNG";
  struct Case {
    std::string ext;  // empty: no record
    std::string shown, not_shown;
  } cases[] = {
      {"", "*.*", "DOCS"},
      {"DOCS/*.TXT", dir_ / "DOCS/*.TXT", ""},  // joined to the database's folder
      {abs, abs, ""},                           // whole: used unchanged
      {"C:/SCANS/*.JPG", "*.JPG", "/C:"},       // with a drive: used unchanged, never joined
  };
  dblayer::tIARecord* record = StaffRecord();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ext);
    if (!k.ext.empty()) Add("MultiDef", {{"mmSubName", "STAFF"}, {"mmFileExt", k.ext.c_str()}});
    Field f = Build(record, "mmFileName");
    auto* pick = dynamic_cast<tSensFileInpt*>(f.pick);
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->Name, "STAFF");
    std::vector<std::string> screens;
    {
      test_support::ScreenScript script(app_->app(), screens);
      script.Run({{KeyEv(cellui::kbEsc)}});
      EXPECT_FALSE(pick->GetMessage());
    }
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_TRUE(Shows(screens[0], kFileDialogTitle));
    EXPECT_TRUE(Shows(screens[0], k.shown)) << screens[0];
    if (!k.not_shown.empty()) {
      EXPECT_FALSE(Shows(screens[0], k.not_shown)) << screens[0];
    }
    // Only the first record of the name counts; the next case gets a table of its own.
    if (!k.ext.empty()) {
      core::Owned<dblayer::tTable> t(dblayer::GetMainSUBD()->SubSchemaOpen("MultiDef")->GetNotVirtTable());
      t->DeleteDomain(1);
    }
  }
}

TEST_F(PickFieldsTest, TheJoinedTablesAndTheirTextsOfARecord) {
  dblayer::tIARecord* record = StaffRecord();
  // The main key is joined by NOTES (SECRET is above the session's level).
  std::unique_ptr<tLinkedList> list;
  EXPECT_TRUE(CreateAllLinkedList(list, record, kSpecMainKey));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Table, "NOTES");
  EXPECT_EQ((*list)[0].FieldName, "Таб");
  EXPECT_EQ((*list)[0].Field, 1);
  EXPECT_TRUE((*list)[0].MemoName.empty());
  std::unique_ptr<tLinkedList> texts;
  EXPECT_TRUE(BuildMemoRecCollection(texts, record, kSpecMainKey));
  ASSERT_NE(texts, nullptr);
  ASSERT_EQ(texts->size(), 1u);
  EXPECT_EQ((*texts)[0].Table, "NOTES");
  EXPECT_EQ((*texts)[0].MemoName, "Текст");
  FreeLinkedListItem(*texts, 0);
  EXPECT_TRUE(texts->empty());
  FreeLinkedList(texts);
  EXPECT_EQ(texts, nullptr);
  // A session allowed the secret table sees it too.
  Session().Level = 0;
  list.reset();
  EXPECT_TRUE(CreateAllLinkedList(list, record, kSpecMainKey));
  EXPECT_EQ(list->size(), 2u);
  // No field with the bits: no list.
  list.reset();
  EXPECT_FALSE(CreateAllLinkedList(list, record, 0x00800000));
  EXPECT_EQ(list, nullptr);
  EXPECT_FALSE(BuildMemoRecCollection(list, record, 0x00800000));
  EXPECT_EQ(list, nullptr);
}

// The parts of a record dialog's additional information: the box of the joined tables and
// its label.
struct Additional {
  browsers::tSchemaIP_Box* box = nullptr;
  cellui::tLabel* label = nullptr;
};
Additional AdditionalOf(dialogs::tMultiDialog* d) {
  Additional a;
  for (cellui::tView* v : d->PageViews)
    if (auto* b = dynamic_cast<browsers::tSchemaIP_Box*>(v)) a.box = b;
  for (cellui::tView* v : d->PageViews)
    if (auto* l = dynamic_cast<cellui::tLabel*>(v); l != nullptr && a.box != nullptr && l->Link == a.box) a.label = l;
  return a;
}
std::vector<std::string> ButtonsOf(cellui::tGroup* g) {
  std::vector<std::string> out;
  for (cellui::tView* v = g->First(); v != nullptr; v = v->NextView())
    if (auto* b = dynamic_cast<cellui::tButton*>(v)) out.insert(out.begin(), b->Caption);
  return out;
}

TEST_F(PickFieldsTest, ARecordDialogShowsTheJoinedTablesAsItsAdditionalPart) {
  dblayer::tIARecord* record = StaffRecord();
  record->SetAsInteger("Таб", 12);
  struct Case {
    int kind;
    uint16_t flags;
    int mode;  // the box's; 0 no box
  } cases[] = {
      {kKindEdit, kIdJoined, 2},
      {kKindInput, kIdJoined, 1},
      {kKindEdit, kIdJoined | kIdViewMode, 2},
      {kKindEdit, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags);
    core::Owned<dialogs::tMultiDialog> d(CreateIntInptDialog(record, k.kind, "Т", k.flags));
    ASSERT_NE(d, nullptr);
    const Additional a = AdditionalOf(d.get());
    if (k.mode == 0) {
      EXPECT_EQ(a.box, nullptr);
      continue;
    }
    ASSERT_NE(a.box, nullptr);
    ASSERT_NE(a.label, nullptr);
    EXPECT_EQ(a.label->Text, "Доп. информация");
    ASSERT_EQ(a.box->Links.size(), 1u);
    EXPECT_EQ(a.box->Links[0].Table, "NOTES");
    EXPECT_EQ(a.box->Mode, k.mode);
    EXPECT_EQ(a.box->Flags, k.flags);
    EXPECT_EQ(a.box->Key, std::string("\x0c\0\0\0", 4)) << "the record's main key";
    // Below the seven fields, in the input column the label's 15 columns need.
    EXPECT_EQ(a.box->Top, 9);
    EXPECT_EQ(a.box->Left, 15 + 4);
    EXPECT_EQ(a.label->Left, 1);
    EXPECT_EQ(ButtonsOf(d.get()).size(), k.flags & kIdViewMode ? 2u : 3u) << "no file to show";
    // Looking at the record, the joined tables may still be opened.
    EXPECT_NE(a.box->Options & cellui::ofSelectable, 0u);
    if (k.flags & kIdViewMode) {
      for (cellui::tView* v : d->PageViews) EXPECT_EQ(v == a.box, (v->State & cellui::sfDisabled) == 0);
    }
  }
}

// STAFF's records also joined by FILES, a table that keeps files.
class JoinedFilesTest : public PickFieldsTest {
 protected:
  dblayer::TSchemaDef* MakeSchema() override {
    dblayer::TSchemaDef* def = PickFieldsTest::MakeSchema();
    dblayer::TSubSchema* files = dblayer::CreateSubSchema(def, "FILES", "Файлы", "");
    files->PutSubSchemaAccessLevel(5);
    files->PutModeOpen(3);
    files->PutSubFlag(7);
    dblayer::CreateSubSchemaField(files, def->FindFieldAddr("Таб"), dblayer::kFieldKey | 0x03, "", "");
    dblayer::CreateSubSchemaField(files, def->FindFieldAddr("mmFileName"), 0x03, "", "");
    return def;
  }
};

TEST_F(JoinedFilesTest, AJoinedTableOfFilesAddsTheShowButton) {
  core::Owned<dialogs::tMultiDialog> d(CreateIntInptDialog(StaffRecord(), kKindEdit, "Т", kIdJoined | kIdDelete));
  ASSERT_NE(d, nullptr);
  const Additional a = AdditionalOf(d.get());
  ASSERT_NE(a.box, nullptr);
  EXPECT_EQ(a.box->Links.size(), 2u);
  EXPECT_EQ(ButtonsOf(d.get()), (std::vector<std::string>{"Принять", "Отказ", "Удалить", "П~р~осмотр", "Помощь"}));
  for (cellui::tView* v = d->First(); v != nullptr; v = v->NextView())
    if (auto* b = dynamic_cast<cellui::tButton*>(v); b != nullptr && b->Caption == "П~р~осмотр") {
      EXPECT_EQ(b->Command, kCmShowFile);
    }
  // The widened button row fits the dialog.
  EXPECT_GE(d->Width, 44 + 8 + 3 + 2);
}


TEST_F(PickFieldsTest, TheBrowserFactoryAnswersWithTheBrowserAHandlerMade) {
  const cellui::tRect box{{0, 0}, {60, 10}};
  // The browsers' own answer: a selecting browser over the table.
  core::Owned<browsers::tZnBrowser> made(CreateBrowser(box, nullptr, nullptr, GetBrTable(dblayer::GetMainSUBD(), "DEPTS", 0)));
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<browsers::tZnSBrowser*>(made.get()), nullptr);
  EXPECT_EQ(made->GetData()->tItemNum(), 3);
  // A handler that refuses to make one: none, and the table is freed (the leak check tells).
  cellui::testing_support::Hook none([](core::tEventCall& call) { call.Handled = true; });
  core::InstallAppEventHandler(browsers::kEvCreateBrowser, none.Handler());
  EXPECT_EQ(CreateBrowser(box, nullptr, nullptr, GetBrTable(dblayer::GetMainSUBD(), "DEPTS", 0)), nullptr);
  core::RemoveAppEventHandler(browsers::kEvCreateBrowser, none.Handler());
}

}  // namespace
}  // namespace dataentry
