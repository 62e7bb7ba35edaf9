// The editor of a sub-request's join on the headless screen: its tree of tables, deleting a
// table with what hangs under it, restrictions, names, and what the condition keeps.
#include <string>
#include <vector>

#include "requests/field_pickers.h"
#include "requests/req_api.h"
#include "requests/req_inspector.h"
#include "requests/req_sel_editor.h"
#include "requests/rs_edit.h"
#include "tests/requests/requests_ui_fixture.h"

namespace requests::testing {
namespace {

class ReqSelEditorTest : public RequestsUiTest {
 protected:
  void SetUp() override {
    RequestsUiTest::SetUp();
    // PCMDS, PERS along КодЛица, DEPT along PERS's КодОтдела.
    root_.reset(NewRootReq(pcmds_, kCodeAnd));
    cond_ = NewRequest(root_.get(), kOpUnique, nullptr, nullptr, nullptr, 1);
    inspector::CorrectLimits(cond_, kRiSelEditor);
    ASSERT_NE(cond_->SubRequest(), nullptr);
    MakeList();
  }
  void MakeList() {
    cond_->SetOperation(kOpUnique);
    cond_->SetField(1);
    cond_->SetFieldList(nullptr);
    auto* list = new tRSCollection();
    auto* base = new tRSItem();
    dblayer::PTransInfo own = dblayer::NewTransInfo(1);
    own->steps[0].table = pcmds_;
    base->SetPath(std::move(own));
    list->AtInsert(0, base);
    AddRSItem(list, 0, CreateTransInfo("PCMDS", "КодЛица", "PERS", nullptr, "КодЛица"));
    AddRSItem(list, 1, CreateTransInfo("PERS", "КодОтдела", "DEPT", nullptr, "КодОтдела"));
    list->SetRootRequest(root_.get());
    cond_->SubRequest()->SetRSList(list);
  }
  void TearDown() override {
    root_.reset();
    RequestsUiTest::TearDown();
  }
  std::vector<std::string> Items() const {
    std::vector<std::string> out;
    const tRSCollection* list = cond_->SubRequest()->RSList();
    for (int i = 0; list != nullptr && i < list->Count(); ++i) out.push_back(RSItemText(list, i, false));
    return out;
  }
  void ExpectScreen(size_t index, const std::string& name) {
    ASSERT_GT(screens.size(), index);
    EXPECT_EQ(screens[index], Golden(name)) << "=====" << name << "=====\n" << screens[index] << "=====end=====";
  }

  core::Owned<tRootReq> root_;
  tLimitReq* cond_ = nullptr;
};

TEST_F(ReqSelEditorTest, TheTreeOfTablesShowsAndACancelChangesNothing) {
  const std::vector<std::string> before = Items();
  EXPECT_EQ(before, (std::vector<std::string>{"Команды принтеров", "КодЛица-Лица", "КодОтдела-Отделы"}));
  CaptureScript({{KeyEv(cellui::kbDown), KeyEv(cellui::kbCtrlDel)}, {KeyEv(cellui::kbEsc)}});
  EXPECT_FALSE(ExecReqSelEditor(cond_, kRiSelEditor));
  ExpectScreen(0, "sel_editor.txt");
  EXPECT_EQ(Items(), before);
  EXPECT_EQ(cond_->Operation(), kOpUnique);
}

// Deleting: never the first table; a table goes with the tables under it, after a question.
TEST_F(ReqSelEditorTest, ADeleteTakesTheTablesBelow) {
  struct Case {
    std::vector<TEvent> keys;
    std::vector<std::string> left;
    size_t questions;
  } cases[] = {
      {{KeyEv(cellui::kbCtrlDel)}, {"Команды принтеров", "КодЛица-Лица", "КодОтдела-Отделы"}, 0},
      // A join of one table is no join: the sub-request keeps no list.
      {{KeyEv(cellui::kbDown), KeyEv(cellui::kbCtrlDel)}, {}, 1},
      {{KeyEv(cellui::kbDown), KeyEv(cellui::kbDown), KeyEv(cellui::kbCtrlDel)},
       {"Команды принтеров", "КодЛица-Лица"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left.size());
    MakeList();
    BoxTexts().clear();
    std::vector<TEvent> keys = c.keys;
    keys.push_back(CommandEv(cellui::cmOK));
    Script(keys);
    EXPECT_TRUE(ExecReqSelEditor(cond_, kRiSelEditor));
    EXPECT_EQ(Items(), c.left);
    EXPECT_EQ(BoxTexts().size(), c.questions);
    if (c.questions > 0) {
      EXPECT_EQ(BoxTexts()[0], kMsgDeleteNode);
      // A changed join of several tables: the condition groups by its table's first short
      // field; of one table: that field is the condition's own.
      EXPECT_EQ(cond_->Operation(), kOpUnique);
      const bool joined = !c.left.empty();
      EXPECT_EQ(cond_->Field(), joined ? -1 : 1);
      ASSERT_EQ(cond_->FieldList() != nullptr, joined);
      if (joined) {
        EXPECT_EQ(cond_->FieldList()->fields, std::vector<int16_t>{1});
      }
    }
  }
}

// A table's restriction is edited in the request editor; left without conditions it goes, and
// with it the table's mark. A table takes a display name.
TEST_F(ReqSelEditorTest, RestrictionsAndNamesOfTables) {
  const TEvent accept[] = {KeyEv(cellui::kbTab), KeyEv(cellui::kbSpace)};
  std::vector<TEvent> keys{KeyEv(cellui::kbDown), CommandEv(cmRSRestriction), KeyEv(cellui::kbIns),
                           KeyEv(cellui::kbEnter), accept[0], accept[1]};
  Script(keys);
  EXPECT_FALSE(ExecReqSelEditor(cond_, kRiSelEditor)) << "closed by the script's cancel";
  // The script ends in a cancel: nothing was kept.
  EXPECT_EQ(Items()[1], "КодЛица-Лица");
  keys.push_back(CommandEv(cellui::cmOK));
  Script(keys);
  EXPECT_TRUE(ExecReqSelEditor(cond_, kRiSelEditor));
  const tRSCollection* list = cond_->SubRequest()->RSList();
  ASSERT_NE(list, nullptr);
  auto* restriction = dynamic_cast<tRootReq*>(list->Item(1)->Request());
  ASSERT_NE(restriction, nullptr);
  EXPECT_EQ(restriction->Children().size(), 1u);
  EXPECT_EQ(restriction->GetTable(), pers_);
  EXPECT_EQ(Items()[1], "З КодЛица-Лица");
  // The condition deleted: the restriction goes; then a name for the table.
  std::vector<TEvent> more{KeyEv(cellui::kbDown), CommandEv(cmRSRestriction), KeyEv(cellui::kbDown), KeyEv(cellui::kbDel),
                           accept[0], accept[1], KeyEv(0x3100)};
  for (const TEvent& e : Typed("Люди")) more.push_back(e);
  more.push_back(KeyEv(cellui::kbEnter));
  more.push_back(CommandEv(cellui::cmOK));
  Script(more);
  EXPECT_TRUE(ExecReqSelEditor(cond_, kRiSelEditor));
  list = cond_->SubRequest()->RSList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Item(1)->Request(), nullptr);
  EXPECT_EQ(Items()[1], "Люди : КодЛица-Лица");
}

// Join field numbers run on through the tables: PCMDS has four fields, so PERS's second is 6.
TEST_F(ReqSelEditorTest, TheFieldTreeNumbersFieldsThroughTheJoin) {
  tRSCollection* list = cond_->SubRequest()->RSList();
  const cellui::tRect at{{10, 3}, {40, 4}};
  int field = 6;
  CaptureScript({{KeyEv(cellui::kbEnter)}});
  ASSERT_TRUE(SelectRQSField(list, field, at));
  EXPECT_EQ(field, 6);
  ExpectScreen(0, "rqs_field_tree.txt");
  // Typing a name's start finds it among the same table's fields; Down moves on.
  field = 6;
  Script({KeyEv(uint16_t(uint8_t('\x8A'))), KeyEv(cellui::kbEnter)});  // "К"
  ASSERT_TRUE(SelectRQSField(list, field, at));
  EXPECT_EQ(field, 5);  // КодЛица, the first of PERS's fields by name from "К"
  // Several fields in the order marked; none marked does not close.
  dblayer::PFieldList fields = dblayer::NewFieldList(pcmds_, 0);
  fields->fields = {6};
  Script({KeyEv(cellui::kbSpace), KeyEv(cellui::kbEnter)});
  EXPECT_FALSE(SelectRQSFields(list, fields, at, true));
  EXPECT_EQ(fields->fields, std::vector<int16_t>{6});
  Script({KeyEv(cellui::kbUp), KeyEv(cellui::kbSpace), KeyEv(cellui::kbEnter)});
  ASSERT_TRUE(SelectRQSFields(list, fields, at, true));
  // Above Фамилия shows DEPT's Название (hung under КодОтдела): 4 + 4 + 2.
  EXPECT_EQ(fields->fields, (std::vector<int16_t>{6, 10}));
}

// A table with one field shorter than 255 characters and one longer, added to the description.
dblayer::TSubSchema* LongTable(dblayer::TSchemaDef* def) {
  using namespace dblayer;
  TSubSchema* t = def->FindSubSchemaAddr("LONGT");
  if (t != nullptr) return t;
  tpSchemaField* key = CreateSchemaField(def, "КодДлин", "КодДлин", ftLongInt, 10, 0, "");
  tpSchemaField* text = CreateSchemaField(def, "Длинный", "Длинный", ftAsciz, 300, 0, "");
  t = CreateSubSchema(def, "LONGT", "Длинные", "");
  t->PutModeOpen(3);
  CreateSubSchemaField(t, key, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(t, text, 0, "", "");
  return t;
}

// A field of 255 characters or more is neither the choice nor marked; "в группе по" needs two
// short fields and leaves the condition as it was without them.
TEST_F(ReqSelEditorTest, LongFieldsAreNeverChosen) {
  dblayer::TSubSchema* table = LongTable(db_->Schema());
  core::Owned<tRSCollection> list(new tRSCollection());
  auto* item = new tRSItem();
  dblayer::PTransInfo own = dblayer::NewTransInfo(1);
  own->steps[0].table = table;
  item->SetPath(std::move(own));
  list->AtInsert(0, item);
  const cellui::tRect at{{10, 3}, {40, 4}};
  int field = 2;  // Длинный
  Script({KeyEv(cellui::kbEnter)});
  EXPECT_FALSE(SelectRQSField(list.get(), field, at));
  EXPECT_EQ(field, 2);
  dblayer::PFieldList fields = dblayer::NewFieldList(table, 0);
  // The table's line first, then its fields by name: Длинный, КодДлин.
  Script({KeyEv(cellui::kbDown), KeyEv(cellui::kbSpace), KeyEv(cellui::kbEnter)});
  EXPECT_FALSE(SelectRQSFields(list.get(), fields, at, true));
  Script({KeyEv(cellui::kbDown), KeyEv(cellui::kbDown), KeyEv(cellui::kbSpace), KeyEv(cellui::kbEnter)});
  ASSERT_TRUE(SelectRQSFields(list.get(), fields, at, true));
  EXPECT_EQ(fields->fields, std::vector<int16_t>{1});

  core::Owned<tRootReq> root(NewRootReq(table, kCodeAnd));
  tLimitReq* cond = NewRequest(root.get(), kOpEqual, nullptr, nullptr, IntLimit(1), 1);
  root->Setup();
  core::Owned<tReqInspector> v(new tReqInspector(cellui::tRect{{1, 1}, {69, 14}}, nullptr, nullptr, 0, root.get()));
  const std::string line = v->LineText(1);
  v->GoTo(1, int(line.find("поле")));
  Script({KeyEv(cellui::kbDown), KeyEv(cellui::kbDown), KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter)});
  TEvent enter = KeyEv(cellui::kbEnter);
  v->HandleEvent(enter);
  EXPECT_EQ(cond->Operation(), kOpEqual);
  EXPECT_EQ(cond->FieldList(), nullptr);
  // "группа полей" takes the short one (the cancel the last script left is dropped first).
  while (app_->PendingAvailable()) {
    TEvent left;
    app_->GetEvent(left, 0);
  }
  Script({KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter)});
  enter = KeyEv(cellui::kbEnter);
  v->HandleEvent(enter);
  ASSERT_NE(cond->FieldList(), nullptr);
  EXPECT_EQ(cond->FieldList()->fields, std::vector<int16_t>{1});
  v->Release();
}

// Ins adds a table linked to the focused one, right after it; on accept the condition turns to
// its join (no single field, the first short field of its table listed). A cancelled pick adds
// nothing.
TEST_F(ReqSelEditorTest, InsAddsALinkedTableUnderTheFocusedOne) {
  struct Case {
    const char* what;
    std::vector<std::vector<TEvent>> picker;  // the waits of the table picker
    std::vector<std::string> items;
    int field;  // the condition's field afterwards
  } cases[] = {
      // On Лица: its fields, КодЛица unfolded, the table it reaches.
      {"chosen",
       {{KeyEv(cellui::kbDown)}, {KeyEv(cellui::kbDown)}, {KeyEv('+')}, {KeyEv(cellui::kbDown)},
        {KeyEv(cellui::kbEnter)}},
       {"Команды принтеров", "КодЛица-Лица", "КодЛица-Команды принтеров", "КодОтдела-Отделы"},
       -1},
      {"cancelled",
       {{KeyEv(cellui::kbEsc)}},
       {"Команды принтеров", "КодЛица-Лица", "КодОтдела-Отделы"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeList();
    std::vector<std::vector<TEvent>> waits{{KeyEv(cellui::kbDown), KeyEv(cellui::kbIns)}};
    waits.insert(waits.end(), c.picker.begin(), c.picker.end());
    waits.push_back({KeyEv(cellui::kbEnter)});  // "Принять"
    CaptureScript(waits);
    EXPECT_TRUE(ExecReqSelEditor(cond_, kRiSelEditor));
    EXPECT_EQ(Items(), c.items);
    const tRSCollection* list = cond_->SubRequest()->RSList();
    ASSERT_EQ(list->Count(), int(c.items.size()));
    if (c.items.size() == 4) {
      EXPECT_EQ(list->Item(2)->OwnerItem(), list->Item(1));
      EXPECT_EQ(list->Item(3)->OwnerItem(), list->Item(1));
    }
    // "уникально(ы)" without a group field stays what it is.
    EXPECT_EQ(cond_->Operation(), kOpUnique);
    EXPECT_EQ(cond_->Field(), c.field);
    if (c.field < 0) {
      ASSERT_NE(cond_->FieldList(), nullptr);
      EXPECT_EQ(cond_->FieldList()->fields, std::vector<int16_t>{1});
    } else {
      EXPECT_EQ(cond_->FieldList(), nullptr);
    }
  }
}

// The field tree draws through its own palette in its pop-up window: the focused field in its
// second colour, other rows and the blank rows under the tree in its first, as the window maps
// them; unfocused, the focused row keeps the selected colour.
TEST_F(ReqSelEditorTest, TheFieldTreeDrawsInItsOwnColours) {
  dblayer::TSubSchema* table = LongTable(db_->Schema());
  core::Owned<tRSCollection> list(new tRSCollection());
  auto* item = new tRSItem();
  dblayer::PTransInfo own = dblayer::NewTransInfo(1);
  own->steps[0].table = table;
  item->SetPath(std::move(own));
  list->AtInsert(0, item);
  cellui::tListWindow* window = MakeSelWin(cellui::tRect{{10, 3}, {40, 4}});
  ASSERT_NE(window, nullptr);
  cellui::Desktop()->Insert(window);
  struct Drop {
    cellui::tView* v;
    ~Drop() { cellui::DestroyView(v); }
  } drop{window};
  cellui::tRect inner;
  window->GetExtent(inner);
  core::tRect_Grow(inner, -1, -1);
  cellui::tScrollBar* h = window->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
  cellui::tScrollBar* v = window->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  auto* tree = new tRQSFieldTree(inner, h, v, list.get(), false);
  window->tInsert(tree);
  dblayer::tFieldList preset;
  preset.fields.push_back(1);  // КодДлин: the table's row, Длинный, then it
  tree->SetChoice(&preset);
  tree->Select();
  ASSERT_GT(tree->Height, 4);
  auto attr = [&](int row) {
    cellui::tPoint at;
    tree->MakeGlobal(cellui::tPoint{2, int16_t(row)}, at);
    return cellui::Console()->CellAt(at.X, at.Y) >> 8;
  };
  // The tree's first, second and seventh entries are the window's sixth, seventh and seventh.
  const int normal = window->GetColor(6) & 0xFF, focused = window->GetColor(7) & 0xFF;
  ASSERT_NE(normal, focused);
  for (bool has_focus : {true, false}) {
    SCOPED_TRACE(has_focus);
    tree->SetState(cellui::sfFocused, has_focus);
    window->DrawView();
    EXPECT_EQ(tree->FocusedPos, 2);
    EXPECT_EQ(attr(0), normal);   // the table
    EXPECT_EQ(attr(1), normal);   // Длинный
    EXPECT_EQ(attr(2), focused);  // КодДлин
    EXPECT_EQ(attr(4), normal);   // blank, under the tree
  }
}

}  // namespace
}  // namespace requests::testing
