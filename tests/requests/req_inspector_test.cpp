// The request editor on the headless screen: its lines and elements, the node menu, the tree
// operations and keys, the element editors, and its window with the request files.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "requests/field_pickers.h"
#include "requests/rec_dialogs.h"
#include "requests/req_api.h"
#include "requests/req_inspector.h"
#include "requests/request_files.h"
#include "requests/special_kinds.h"
#include "tests/requests/requests_ui_fixture.h"

namespace requests::testing {
namespace {

uint8_t g_level = 0;
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }
uint8_t TestLevel() { return g_level; }

class ReqInspectorTest : public RequestsUiTest {
 protected:
  void SetUp() override {
    RequestsUiTest::SetUp();
    g_level = 0;
    access_.emplace(tPickerAccess{&TestLevel, nullptr});
  }
  void TearDown() override {
    view_.reset();
    access_.reset();
    RequestsUiTest::TearDown();
  }
  // The visible text of each line of the tree (marks left out).
  static std::vector<std::string> Tree(tRequest* tree) {
    std::vector<std::string> lines{Visible(DrawReq(tree))};
    ForBranch(tree, [&](tRequest* node) { lines.push_back(Visible(DrawReq(node))); });
    return lines;
  }
  std::vector<std::string> Shown() const {
    std::vector<std::string> out;
    for (int i = 0; i < int(view_->Lines().size()); ++i) out.push_back(Visible(view_->LineText(i)));
    return out;
  }
  // A root over PERS: a condition, a list holding a condition and a list, a condition.
  tRootReq* Sample(bool deep = false) {
    tRootReq* root = NewRootReq(pers_, kCodeAnd);
    nNewRequest(root, kOpEqual, "PERS", {tReqValue::Of(kArgInteger, 3)}, "КодОтдела");
    tLogicReq* list = NewLogicReq(root, nullptr, kCodeOr);
    tLogicReq* inner = NewLogicReq(list, nullptr, kCodeAnd);
    NewRequest(list, kOpEqual, nullptr, nullptr, IntLimit(7), 1);
    if (deep) NewRequest(inner, kOpEqual, nullptr, nullptr, IntLimit(8), 1);
    nNewRequest(root, kOpEqual, "PERS", {tReqValue::Of(kArgInteger, 1)}, "КодЛица");
    GetReadyForEdit(root);
    return root;
  }
  // The editor view over the tree, outside a window.
  tReqInspector* View(tRequest* tree, uint16_t flags = kRiBrowser & ~kRiCopy) {
    view_.reset(new tReqInspector(cellui::tRect{{1, 1}, {69, 14}}, nullptr, nullptr, flags, tree));
    return view_.get();
  }
  void ExpectScreen(size_t index, const std::string& name) {
    ASSERT_GT(screens.size(), index);
    EXPECT_EQ(screens[index], Golden(name)) << "=====" << name << "=====\n" << screens[index] << "=====end=====";
  }
  static void Key(tReqInspector* v, uint16_t code) {
    TEvent e = KeyEv(code);
    v->HandleEvent(e);
  }
  static std::vector<std::string> MenuTexts(const tReqInspector& v, int line) {
    std::vector<std::string> out;
    for (const auto& e : v.NodeMenuEntries(line))
      if (e.Kind.empty()) out.push_back(e.Text);
    return out;
  }

  struct Release {
    void operator()(tReqInspector* v) const {
      if (v != nullptr) {
        v->Release();
        cellui::DestroyView(v);
      }
    }
  };
  std::unique_ptr<tReqInspector, Release> view_;
  std::optional<tPickerAccessInstaller> access_;
};

TEST_F(ReqInspectorTest, AnEmptyRootShowsOneLineWithTwoElements) {
  core::Owned<tRootReq> root(NewRootReq(pers_, kCodeAnd));
  tRequest* edited = root.get();
  CaptureScript({{KeyEv(cellui::kbEsc)}});
  EXPECT_FALSE(ExecReqInspector(kRiBrowser & ~kRiCopy, "", edited));
  EXPECT_EQ(edited, root.get());
  ExpectScreen(0, "inspector_empty.txt");
}

// Colours: the element under the cursor in the third, the other elements in the second, the rest
// in the first; the cursor on a mark is outside every element.
TEST_F(ReqInspectorTest, TheElementUnderTheCursorIsCountedOverTheMarks) {
  core::Owned<tRootReq> root(NewRootReq(pers_, kCodeAnd));
  auto* w = new cellui::tDialog(cellui::tRect{{0, 0}, {72, 18}}, "");
  tReqInspector* v = new tReqInspector(cellui::tRect{{1, 1}, {69, 14}}, nullptr, nullptr, 0, root.get());
  w->tInsert(v);
  app_->Insert(w);
  struct Drop {
    cellui::tDialog* w;
    tReqInspector* v;
    ~Drop() {
      v->Release();
      cellui::DestroyView(w);
    }
  } drop{w, v};
  const std::string line = v->LineText(0);
  const int logic = int(line.find("все условия"));
  auto attr = [&](int column) {
    cellui::tPoint at;
    v->MakeGlobal(cellui::tPoint{int16_t(column), 0}, at);
    return cellui::Console()->CellAt(at.X, at.Y) >> 8;
  };
  struct Case {
    int cursor;
    int code;            // the element's code there
    int first_of_element;  // where the cursor goes
  } cases[] = {{0, kElNumber, 1}, {1, kElNumber, 1}, {2, 0, 2}, {logic + 3, kElLogic, logic}, {int(line.size()) + 3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursor);
    v->SetCursor(int16_t(c.cursor), 0);
    v->DrawView();
    const bool on_number = c.code == kElNumber, on_logic = c.code == kElLogic;
    EXPECT_NE(attr(1), attr(5));
    EXPECT_EQ(attr(1) == attr(logic), !on_number && !on_logic);
    EXPECT_NE(attr(5), attr(logic));
    EXPECT_EQ(v->GetEditProperty(), c.code);
    if (c.code != 0) {
      EXPECT_EQ(v->Cursor.X, c.first_of_element);
    }
  }
  // Each element on its own: a condition's line gives its codes in order.
  nNewRequest(root.get(), 5, "PERS", {tReqValue::Of(kArgInteger, 3), tReqValue::Of(kArgInteger, 9)}, "КодОтдела");
  v->ReSetRequest(root.get());
  const std::string cond = v->LineText(1);
  std::string shown;
  for (char c : cond) shown += c < 4 ? char('0' + c) : c;
  SCOPED_TRACE(core::OemToUtf8(shown) + " " + std::to_string(cond.size()));
  std::vector<int> codes;
  for (int i = 0; i + 1 < int(cond.size()); ++i)
    if (cond[size_t(i)] == kMarkOpen || cond[size_t(i)] == kMarkNext) {
      v->SetCursor(int16_t(i + 1), 1);
      codes.push_back(v->GetEditProperty());
    }
  EXPECT_EQ(codes, (std::vector<int>{kElNumber, kElCondKind, kElField, kElOperation, kElFirstKind, 5, kElSecondKind, 21}));
}

TEST_F(ReqInspectorTest, TheNodeMenuOffersWhatAppliesToTheNode) {
  core::Owned<tRootReq> root(Sample());
  tReqInspector* v = View(root.get());
  ASSERT_EQ(Shown().size(), 6u);
  const std::string add_c = "Добавить новое условие", add_l = "Добавить новый список", del = "Удалить";
  EXPECT_EQ(MenuTexts(*v, 0), (std::vector<std::string>{add_c, add_l}));
  EXPECT_EQ(MenuTexts(*v, 1), (std::vector<std::string>{add_c, add_l, del}));
  EXPECT_EQ(MenuTexts(*v, 2), (std::vector<std::string>{add_c, add_l, "Свернуть список", del}));
  // The first node of a list.
  EXPECT_EQ(MenuTexts(*v, 3), (std::vector<std::string>{add_c, add_l, del}));
  // The last node of a list that is not the root's own, a condition above it.
  EXPECT_EQ(MenuTexts(*v, 4), (std::vector<std::string>{add_c, add_l, del, "Сдвинуть список влево"}));
  // The last node of the root: never out of the root.
  EXPECT_EQ(MenuTexts(*v, 5), (std::vector<std::string>{add_c, add_l, del, "Сдвинуть условие вправо"}));
}

TEST_F(ReqInspectorTest, KeysBuildARequestOfThreeLevels) {
  core::Owned<tRootReq> root(NewRootReq(pers_, kCodeAnd));
  tRequest* edited = root.get();
  Script({KeyEv(cellui::kbIns), KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter),      // a list in the root
          KeyEv(cellui::kbDown), KeyEv(cellui::kbIns), KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter),  // a list in it
          KeyEv(cellui::kbDown), KeyEv(cellui::kbIns), KeyEv(cellui::kbEnter),  // a condition in that
          KeyEv(cellui::kbDown), KeyEv(cellui::kbIns), KeyEv(cellui::kbEnter)});  // one after it
  EXPECT_FALSE(ExecReqInspector(kRiBrowser & ~kRiCopy, "", edited));
  ASSERT_EQ(edited, root.get());
  EXPECT_EQ(Tree(root.get()), (std::vector<std::string>{"* выбрать записи, для которыхвсе условия выполнены",
                                                        "  1 [+] []все условия выполнены",
                                                        "    1.1 [+] []все условия выполнены",
                                                        "      1.1.1 полеКодЛицаравно", "      1.1.2 полеКодЛицаравно"}));
}

// Lines by their numbers, for the shown state of the tree.
std::vector<std::string> Numbers(const tReqInspector& v) {
  std::vector<std::string> out;
  for (tRequest* node : v.Lines()) out.push_back(node->Number());
  return out;
}

TEST_F(ReqInspectorTest, ListsFoldAndUnfoldAndNodesMoveAmongTheirSiblings) {
  core::Owned<tRootReq> root(Sample(true));
  tReqInspector* v = View(root.get());
  using L = std::vector<std::string>;
  ASSERT_EQ(Numbers(*v), (L{"*", "1", "2", "2.1", "2.2", "2.2.1", "3"}));
  struct Step {
    int line;
    uint16_t key;
    L shown;
    int cursor_line;
  } steps[] = {
      {2, 0x4A2D, {"*", "1", "2", "3"}, 2},                             // Gray- folds the list
      {3, 0x4A2D, {"*", "1", "2", "3"}, 3},                             // not on the last line
      {2, 0x4E2B, {"*", "1", "2", "2.1", "2.2", "3"}, 2},               // Gray+ one level
      {2, 0x4E2B, {"*", "1", "2", "2.1", "2.2", "3"}, 2},               // already unfolded
      {2, 0x372A, {"*", "1", "2", "2.1", "2.2", "2.2.1", "3"}, 2},      // Gray* every depth
      {3, 0x8D00, {"*", "1", "2", "2.1", "2.2", "2.2.1", "3"}, 3},      // Ctrl+Up on a first node
      {4, 0x9100, {"*", "1", "2", "2.1", "2.2", "2.2.1", "3"}, 4},      // Ctrl+Down on a last node
      {3, 0x9100, {"*", "1", "2", "2.1", "2.1.1", "2.2", "3"}, 5},      // the list moves up with its line
      {5, 0x8D00, {"*", "1", "2", "2.1", "2.2", "2.2.1", "3"}, 3},
      {6, '-', {"*", "1", "2", "2.1", "2.2", "2.2.1", "3"}, 6},         // the keypad's character
      {2, '-', {"*", "1", "2", "3"}, 2},
      {2, '*', {"*", "1", "2", "2.1", "2.2", "2.2.1", "3"}, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.line) + " " + std::to_string(s.key));
    v->GoTo(s.line, 0);
    Key(v, s.key);
    EXPECT_EQ(Numbers(*v), s.shown);
    EXPECT_EQ(v->CurrentLine(), s.cursor_line);
  }
  // The lines and the tree agree: the second list holds the condition after the list.
  EXPECT_EQ(Tree(root.get())[3], "    2.1 полеКодЛицаравно7");
}

TEST_F(ReqInspectorTest, NodesMoveIntoAListAboveAndOutOfTheirList) {
  core::Owned<tRootReq> root(NewRootReq(pers_, kCodeAnd));
  // 1: a list along PERS.КодОтдела -> DEPT; 2: a condition on DEPT's name along the same link;
  // 3: a condition on PERS's own field.
  NewRequest(root.get(), kOpEqual, nullptr, nullptr, IntLimit(1), 1);
  NewRequest(root.get(), kOpEqual, CreateTransInfo("PERS", "КодОтдела", "DEPT", nullptr, "КодОтдела"), nullptr,
             TextLimit("Склад"), 2);
  NewLogicReq(root.get(), CreateTransInfo("PERS", "КодОтдела", "DEPT", nullptr, "КодОтдела"), kCodeAnd);
  tReqInspector* v = View(root.get());
  ASSERT_EQ(Tree(root.get()).size(), 4u);
  // 1 the list, 2 DEPT's name, 3 PERS's field.
  EXPECT_FALSE(v->Indent(3));  // the node above is no list
  EXPECT_FALSE(v->Indent(1));  // nothing above it
  v->MoveUp(3);                // 1 the list, 2 PERS's field, 3 DEPT's name
  EXPECT_FALSE(v->Indent(2));  // a field of the list's first table does not lie along its path
  v->MoveDown(2);
  ASSERT_TRUE(v->Indent(2));
  auto* list = dynamic_cast<tLogicReq*>(root->Children()[0]);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Children().size(), 1u);
  auto* name = dynamic_cast<tLimitReq*>(list->Children()[0]);
  ASSERT_NE(name, nullptr);
  // The rest of the path after the list's path is DEPT alone: no path, the field on DEPT.
  EXPECT_EQ(name->Path(), nullptr);
  EXPECT_EQ(name->Field(), 2);
  EXPECT_EQ(name->GetTable(), dept_);
  // Out again: the list's path followed by the field.
  ASSERT_TRUE(v->UnIndent(2));
  ASSERT_EQ(root->Children().size(), 3u);
  auto* back = dynamic_cast<tLimitReq*>(root->Children()[1]);
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->Path(), nullptr);
  EXPECT_EQ(back->Path()->steps.size(), 2u);
  EXPECT_EQ(back->Path()->steps.back().outgoing, 2);
  EXPECT_EQ(back->GetTable(), dept_);
  EXPECT_FALSE(v->UnIndent(2));  // not out of the root
  EXPECT_EQ(Numbers(*v), (std::vector<std::string>{"*", "1", "2", "3"}));
}

// A node whose level is below the session's stays as it is; the levels come from Alt+F.
TEST_F(ReqInspectorTest, ANodeBelowTheSessionsLevelIsProtected) {
  core::Owned<tRootReq> root(Sample());
  tRequest* guarded = root->Children()[1];  // the list 2
  SetReqRPL(guarded, 0);
  ForBranch(guarded, [](tRequest* n) { SetReqRPL(n, 5); });
  for (tRequest* n : root->Children())
    if (n != guarded) SetReqRPL(n, 1);
  SetReqRPL(root.get(), 1);
  g_level = 1;
  tReqInspector* v = View(root.get());
  v->GoTo(2, 3);
  EXPECT_EQ(v->GetEditProperty(), 0);  // its number is no element
  Key(v, cellui::kbDel);
  Key(v, 0x8D00);
  EXPECT_EQ(root->Children()[1], guarded);
  EXPECT_FALSE(v->UnIndent(3));  // its children may be changed, not moved out of it
  v->GoTo(5, 3);
  EXPECT_FALSE(v->Indent(5));  // the last condition is not moved into it
  Key(v, cellui::kbDel);       // but is deleted
  EXPECT_EQ(root->Children().size(), 2u);
  // The level is changed only in sessions of level 0 and 1.
  g_level = 2;
  CaptureScript({});
  v->EditItemRights(2);
  EXPECT_TRUE(screens.empty());
  EXPECT_EQ(guarded->Flags() >> 8, 0);
  g_level = 0;
  CaptureScript({{KeyEv(cellui::kbBack), KeyEv(cellui::kbBack), KeyEv(cellui::kbBack), KeyEv('3'), KeyEv(cellui::kbEnter)}});
  v->EditItemRights(2);
  ASSERT_FALSE(screens.empty());
  EXPECT_NE(screens[0].find(Utf8(u8"Свойства ограничения")), std::string::npos) << screens[0];
  EXPECT_NE(screens[0].find(Utf8(u8"Необходимый уровень доступа")), std::string::npos);
  // The branch takes the new level where its own was weaker.
  EXPECT_EQ(guarded->Flags() >> 8, 3);
  ForBranch(guarded, [](tRequest* n) { EXPECT_EQ(n->Flags() >> 8, 3); });
}

TEST_F(ReqInspectorTest, ACopyIsEditedOnlyWhenAsked) {
  struct Case {
    uint16_t flags;
    std::vector<TEvent> end;
    bool accepted;
    bool same;      // the caller keeps its request
    size_t children;
  } cases[] = {
      {kRiBrowser, {KeyEv(cellui::kbEsc)}, false, true, 3},
      {kRiBrowser, {KeyEv(cellui::kbTab), KeyEv(cellui::kbSpace)}, true, false, 4},  // "Принять"
      {kRiBrowser & ~kRiCopy, {KeyEv(cellui::kbEsc)}, false, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    tRequest* request = Sample();
    const std::vector<std::string> before = Tree(request);
    tRequest* given = request;
    std::vector<TEvent> keys{KeyEv(cellui::kbIns), KeyEv(cellui::kbEnter)};
    keys.insert(keys.end(), c.end.begin(), c.end.end());
    Script(keys);
    EXPECT_EQ(ExecReqInspector(c.flags, "", request), c.accepted);
    EXPECT_EQ(request == given, c.same);
    EXPECT_EQ(static_cast<tLogicReq*>(request)->Children().size(), c.children);
    if (c.children == 3) {
      EXPECT_EQ(Tree(request), before);
    }
    FreeReqHandle(request);
  }
}

TEST_F(ReqInspectorTest, SixEditorsOpenOneInsideAnotherAndTheSeventhIsRefused) {
  core::Owned<tRootReq> root(NewRootReq(pers_, kCodeAnd));
  std::vector<cellui::tPoint> corners;
  std::vector<bool> results;
  bool refused = false;
  cellui::testing_support::Hook opener([&](core::tEventCall&) {
    if (app_->PendingAvailable()) return;
    if (refused) {
      TEvent cancel = CommandEv(cellui::cmCancel);
      app_->PutEvent(cancel);
      return;
    }
    cellui::tView* top = cellui::Desktop()->Current;
    if (top != nullptr) corners.push_back(cellui::tPoint{top->Left, top->Top});
    tRequest* edited = root.get();
    const bool opened = ExecReqInspector(kRiReports, "", edited);
    results.push_back(opened);
    if (!opened && OpenInspectors() == kMaxInspectors) refused = true;
  });
  core::InstallAppEventHandler(cellui::kEvAppIdle, opener.Handler());
  tRequest* edited = root.get();
  EXPECT_FALSE(ExecReqInspector(kRiReports, "", edited));
  core::RemoveAppEventHandler(cellui::kEvAppIdle, opener.Handler());
  EXPECT_EQ(OpenInspectors(), 0);
  ASSERT_EQ(corners.size(), 6u);
  for (size_t i = 0; i < corners.size(); ++i) {
    EXPECT_EQ(corners[i].X, int16_t(4 + i));
    EXPECT_EQ(corners[i].Y, int16_t(2 + i));
  }
  ASSERT_FALSE(BoxTexts().empty());
  EXPECT_EQ(BoxTexts().front(), kMsgTooManyInspectors);
}

TEST_F(ReqInspectorTest, TheOperationsOfferedFollowTheField) {
  struct Case {
    dblayer::TSubSchema* table;
    int field;  // -1 for a property; 0 for a field list
    std::vector<int> ops;
  } cases[] = {
      // Without field flags and links: no sound, no OSK, no lists.
      {pers_, 4, {2, 9, 4, 7, 5, 13, 14, 25, 1, 3, 6, 8, 10, 11, 12, 26, 29, 31, 32}},
      {pcmds_, 4, {13, 14}},
      {pers_, -1, {23, 24}},
      {pers_, 0, {25, 26, 29}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    core::Owned<tRootReq> root(NewRootReq(c.table, kCodeAnd));
    tLimitReq* cond = NewRequest(root.get(), kOpEqual, nullptr, nullptr, IntLimit(1), c.field == 0 ? -1 : c.field);
    if (c.field == 0) {
      dblayer::PFieldList list = dblayer::NewFieldList(c.table, 1);
      list->fields[0] = 1;
      cond->SetFieldList(std::move(list));
    }
    std::vector<int> ops = inspector::AllowedOperations(cond);
    EXPECT_EQ(ops, c.ops);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), 33), 0);
  }
}

// A field changed to a long text takes the pattern operation and a value to hold a pattern.
TEST_F(ReqInspectorTest, AFieldChangeCorrectsTheOperationAndRefitsTheLimits) {
  core::Owned<tRootReq> root(NewRootReq(pcmds_, kCodeAnd));
  tLimitReq* cond = NewRequest(root.get(), 5, nullptr, IntLimit(9), IntLimit(1), 1);
  root->Setup();
  cond->SetField(4);
  cond->Setup();
  inspector::CorrectLimitOp(cond, kRiBrowser);
  EXPECT_EQ(cond->Operation(), kOpMatchNoCase);
  inspector::CorrectLimits(cond, kRiBrowser);
  ASSERT_NE(cond->First(), nullptr);
  EXPECT_EQ(cond->Second(), nullptr);
  EXPECT_EQ(cond->First()->Type(), dblayer::ftAsciz);
  EXPECT_EQ(cond->First()->Spec() & 0xFFFF, 255u);
  EXPECT_FALSE(cond->Invalid());
}

// The operation element: a choice among the field's operations by keys.
TEST_F(ReqInspectorTest, AnOperationChosenRefitsTheLimits) {
  struct Case {
    int field;
    int downs;  // from "равно" in the list
    int op;
    bool second;
    uint8_t first_type;
    uint32_t first_length;
  } cases[] = {
      {4, 4, 5, true, dblayer::ftDate, 0},            // a date "между" gets a second date
      {2, 6, kOpMatchNoCase, false, dblayer::ftAsciz, 255},  // a name's text kept at 255
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    core::Owned<tRootReq> root(NewRootReq(pers_, kCodeAnd));
    tLimitReq* cond = c.field == 2 ? NewRequest(root.get(), kOpEqual, nullptr, nullptr, TextLimit("Иванов"), 2)
                                   : NewRequest(root.get(), kOpEqual, nullptr, nullptr,
                                                NewVLimit(0, dblayer::ftDate, 0, nullptr), 4);
    root->Setup();
    tReqInspector* v = View(root.get());
    const std::string line = v->LineText(1);
    const size_t op_at = line.find("равно");
    ASSERT_NE(op_at, std::string::npos);
    v->GoTo(1, int(op_at));
    EXPECT_EQ(v->GetEditProperty(), kElOperation);
    std::vector<TEvent> keys(size_t(c.downs), KeyEv(cellui::kbDown));
    keys.push_back(KeyEv(cellui::kbEnter));
    Script(keys);
    Key(v, cellui::kbEnter);
    EXPECT_EQ(cond->Operation(), c.op);
    EXPECT_EQ(cond->Second() != nullptr, c.second);
    ASSERT_NE(cond->First(), nullptr);
    EXPECT_EQ(cond->First()->Type(), c.first_type);
    if (c.first_length != 0) {
      EXPECT_EQ(cond->First()->Spec() & 0xFFFF, c.first_length);
      EXPECT_EQ(std::string(static_cast<const char*>(cond->First()->GetValueAddr())), "Иванов");
    }
  }
}

TEST_F(ReqInspectorTest, UnusedParametersGoWithOneQuestion) {
  struct Case {
    int answer;
    bool goes_on;
    std::vector<std::string> kept;
  } cases[] = {
      {cellui::cmYes, true, {"ИСП"}},
      {cellui::cmNo, true, {"А", "ИСП", "Б"}},
      {cellui::cmCancel, false, {"А", "ИСП", "Б"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    core::Owned<tRootReq> root(NewRootReq(pers_, kCodeAnd));
    core::Owned<dblayer::tMemRecord> rec(AppendParam(nullptr, "А", "а", "", dblayer::ftLongInt, 4, 10));
    rec.reset(AppendParam(rec.get(), "ИСП", "и", "", dblayer::ftLongInt, 4, 10));
    rec.reset(AppendParam(rec.get(), "Б", "б", "", dblayer::ftLongInt, 4, 10));
    root->SetParamRec(rec.release());
    NewRequest(root.get(), kOpEqual, nullptr, nullptr, NewPLimit(0, "ИСП"), 1);
    static int asked, answer;
    asked = 0;
    answer = c.answer;
    core::ScopedHook<&core::SetMessageBoxHook> boxes([](const std::string& text, uint16_t) {
      ++asked;
      EXPECT_EQ(text, kMsgUnusedParams);
      return answer;
    });
    EXPECT_EQ(RemoveUnusedParam(root.get()), c.goes_on);
    EXPECT_EQ(asked, 1);
    std::vector<std::string> names;
    for (int n = 1; root->ParamRec() != nullptr && n <= root->ParamRec()->FieldNum(); ++n)
      names.push_back(root->ParamRec()->FieldName(n));
    EXPECT_EQ(names, c.kept);
  }
}

// "Открыть" loads a stored request in place of the edited one unless the editor refuses it.
TEST_F(ReqInspectorTest, OpeningAStoredRequestReplacesTheEditedOneOrIsRefused) {
  // Each request in a file of its own, under its name.
  auto store = [&](const char* name, tRootReq* made) {
    core::Owned<tRootReq> held(made);
    StoreReqInFile(dir_ / (std::string(name) + ".REQ"), name, made, true);
  };
  tRootReq* plain = NewRootReq(pers_, kCodeOr);
  nNewRequest(plain, kOpEqual, "PERS", {tReqValue::Of(kArgInteger, 2)}, "КодЛица");
  store("P", plain);
  tRootReq* params = NewRootReq(pers_, kCodeAnd);
  params->SetParamRec(AppendParam(nullptr, "П", "п", "", dblayer::ftLongInt, 4, 10));
  store("Q", params);
  // Made for DEPT: its field is PERS's too, so it moves over when another table is allowed.
  tRootReq* dept = NewRootReq(dept_, kCodeOr);
  nNewRequest(dept, kOpEqual, "DEPT", {tReqValue::Of(kArgInteger, 2)}, "КодОтдела");
  store("D", dept);
  const std::vector<std::string> kPlain{"* выбрать записи, для которыххотя бы одно из условий выполнено",
                                        "  1 полеКодЛицаравно2"};
  const std::vector<std::string> kMoved{"* выбрать записи, для которыххотя бы одно из условий выполнено",
                                        "  1 полеКодОтделаравно2"};
  struct Case {
    const char* name;
    uint16_t flags;
    bool guarded;       // a node the session may not change
    const char* shown;  // the refusal, or none
    const std::vector<std::string>* loaded;
    bool add = false;  // "добавить" rather than "заменить"
  } cases[] = {
      {"P", kRiBrowser & ~kRiCopy, false, nullptr, &kPlain},
      {"Q", kRiReports, false, kMsgParamsNotAllowed, nullptr},
      {"P", kRiBrowser & ~kRiCopy, true, kMsgNoChange, nullptr},
      {"D", kRiBrowser & ~kRiCopy, false, kMsgOtherTable, nullptr},
      {"D", kRiReports, false, kMsgOtherTable, nullptr},
      {"D", kRiBrowser & ~kRiCopy, false, kMsgOtherTable, nullptr, true},
      {"D", kRiBrowser & ~kRiCopy & ~kRiSameTable, false, nullptr, &kMoved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.flags));
    g_level = c.guarded ? 1 : 0;
    tRequest* request = Sample();
    if (c.guarded) {
      SetReqRPL(request, 1);
      ForBranch(request, [](tRequest* n) { SetReqRPL(n, 1); });
      SetReqRPL(static_cast<tLogicReq*>(request)->Children()[0], 0);
    }
    const std::vector<std::string> before = Tree(request);
    BoxTexts().clear();
    std::vector<TEvent> keys{CommandEv(cmReqOpen, cellui::evBroadcast)};
    for (const TEvent& e : Typed(dir_ / (std::string(c.name) + ".REQ"))) keys.push_back(e);
    keys.push_back(KeyEv(cellui::kbTab));
    if (c.add) {
      keys.push_back(KeyEv(cellui::kbTab));
      keys.push_back(KeyEv(cellui::kbDown));
    }
    keys.push_back(KeyEv(cellui::kbEnter));
    Script(keys);
    ExecReqInspector(c.flags, "", request);
    if (c.shown == nullptr) {
      EXPECT_TRUE(BoxTexts().empty()) << BoxTexts().front();
      EXPECT_EQ(Tree(request), *c.loaded);
      EXPECT_EQ(request->GetTable(), pers_);
    } else {
      ASSERT_FALSE(BoxTexts().empty());
      EXPECT_EQ(BoxTexts().back(), c.shown) << core::OemToUtf8(BoxTexts().back());
      EXPECT_EQ(Tree(request), before);
    }
    FreeReqHandle(request);
  }
}

// The cursor keys: element to element across lines, line ends, the tree's ends.
TEST_F(ReqInspectorTest, TheCursorMovesByElementsAndLines) {
  core::Owned<tRootReq> root(Sample());
  tReqInspector* v = View(root.get());
  auto element_start = [&](int line, int n) {  // the column after the n-th opening mark
    const std::string text = v->LineText(line);
    int seen = 0;
    for (int i = 0; i < int(text.size()); ++i)
      if ((text[size_t(i)] == kMarkOpen || text[size_t(i)] == kMarkNext) && ++seen == n) return i + 1;
    return -1;
  };
  const int last_line = int(v->Lines().size()) - 1;
  struct Step {
    uint16_t key;
    int line;
    int column;
  } steps[] = {
      {cellui::kbCtrlRight, 0, element_start(0, 2)},  // from the number's mark to the logic
      {cellui::kbCtrlRight, 1, element_start(1, 1)},  // on to the next line
      {cellui::kbCtrlRight, 1, element_start(1, 2)},
      {cellui::kbCtrlLeft, 1, element_start(1, 1)},
      {cellui::kbCtrlLeft, 0, element_start(0, 2)},   // back to the line above
      {cellui::kbEnd, 0, int(v->LineText(0).size()) - 1},
      {cellui::kbHome, 0, 0},
      {cellui::kbCtrlPgDn, last_line, 0},
      {cellui::kbDown, last_line, 0},  // not past the last line
      {cellui::kbCtrlPgUp, 0, 0},
      {cellui::kbUp, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.key);
    Key(v, s.key);
    EXPECT_EQ(v->CurrentLine(), s.line);
    EXPECT_EQ(int(v->Delta.X) + v->Cursor.X, s.column);
  }
}

// Alt+D puts a copy of the node's branch right after its shown lines.
TEST_F(ReqInspectorTest, AltDDuplicatesABranch) {
  core::Owned<tRootReq> root(Sample(true));
  tReqInspector* v = View(root.get());
  v->GoTo(2, 0);
  Key(v, 0x2000);
  EXPECT_EQ(Numbers(*v), (std::vector<std::string>{"*", "1", "2", "2.1", "2.2", "2.2.1", "3", "3.1", "3.2", "3.2.1",
                                                   "4"}));
  const std::vector<std::string> lines = Tree(root.get());
  ASSERT_EQ(lines.size(), 11u);
  // The copy reads as the original but for its numbers.
  EXPECT_EQ(lines[7], "    3.1 полеКодЛицаравно7");
  EXPECT_EQ(lines[9], "      3.2.1 полеКодЛицаравно8");
  v->GoTo(0, 0);
  Key(v, 0x2000);  // the root itself is not copied
  EXPECT_EQ(v->Lines().size(), 11u);
}

// The registered special kinds follow the fixed entries; one chosen is added where it applies.
TEST_F(ReqInspectorTest, TheNodeMenuAddsSpecialRequests) {
  core::Owned<tRootReq> root(Sample());
  tReqInspector* v = View(root.get());
  std::vector<std::string> kinds;
  for (const auto& e : v->NodeMenuEntries(1))
    if (!e.Kind.empty()) kinds.push_back(e.Kind);
  ASSERT_FALSE(kinds.empty());
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), kKindTechInfo), kinds.end());
  v->AddUserReq(1, kKindTechInfo);  // after a condition
  v->AddUserReq(0, kKindTechInfo);  // first in the root
  EXPECT_EQ(Numbers(*v), (std::vector<std::string>{"*", "1", "2", "3", "4", "4.1", "4.2", "5"}));
  EXPECT_NE(dynamic_cast<tUserReq*>(v->Lines()[1]), nullptr);
  EXPECT_NE(dynamic_cast<tUserReq*>(v->Lines()[3]), nullptr);
  EXPECT_NE(GetTechInfoRequest(static_cast<tUserReq*>(v->Lines()[3])), nullptr);
}

// A double click on a list's number folds or unfolds it.
TEST_F(ReqInspectorTest, ADoubleClickOnAListsNumberFoldsIt) {
  core::Owned<tRootReq> root(Sample(true));
  auto* w = new cellui::tDialog(cellui::tRect{{0, 0}, {72, 18}}, "");
  tReqInspector* v = new tReqInspector(cellui::tRect{{1, 1}, {69, 14}}, nullptr, nullptr, 0, root.get());
  w->tInsert(v);
  app_->Insert(w);
  struct Drop {
    cellui::tDialog* w;
    tReqInspector* v;
    ~Drop() {
      v->Release();
      cellui::DestroyView(w);
    }
  } drop{w, v};
  const std::string line = v->LineText(2);
  cellui::tPoint at;
  v->MakeGlobal(cellui::tPoint{int16_t(line.find('2')), 2}, at);
  for (size_t shown : {4u, 6u}) {  // folded, then one level shown
    TEvent click = cellui::testing_support::MouseEv(cellui::evMouseDown, at.X, at.Y);
    click.Double = 1;
    v->HandleEvent(click);
    EXPECT_EQ(v->Lines().size(), shown);
    EXPECT_EQ(v->CurrentLine(), 2);
  }
}

// The limit kinds a condition offers follow its type, its operation and the editor's mode.
// The cursor onto the first element of the line with the code; false when there is none.
bool OnElement(tReqInspector* v, int line, int code) {
  const int width = int(v->LineText(line).size());
  for (int column = 0; column < width; ++column) {
    v->GoTo(line, column);
    if (v->GetEditProperty() == code) return true;
  }
  return false;
}

// The department code's class with bounds, as a description may give it.
void BoundDepartments(dblayer::TSubd* db) {
  auto* dept_class = dynamic_cast<dblayer::TpSchemaDiapField*>(db->Schema()->FindFieldAddr("КодОтдела"));
  ASSERT_NE(dept_class, nullptr);
  dept_class->PutFieldLow("1");
  dept_class->PutFieldHigh("99");
}

// A value follows the class of the condition's field: the entered field is named after it and
// carries its size and bounds, and a shorter text takes the class's length at once. Patterns and
// dates are entered as plain values.
TEST_F(ReqInspectorTest, TheValueEditorFollowsTheFieldsClass) {
  BoundDepartments(db_);
  static dblayer::tIARecord* seen = nullptr;
  struct Entered {
    std::string own_name;
    uint32_t specific = 0;
    int full_size = 0;
    int32_t low = 0, high = 0;
    uint32_t length = 0;
  };
  static Entered got;
  const tEnterUserParam previous = SetEnterUserParamHook([](dblayer::tIARecord* r, std::string_view) {
    seen = r;
    got = Entered{r->FieldSelfName(1), r->FieldSpecific(1), r->FullSize(1), 0, 0, r->FieldLen(1)};
    if (r->FieldType(1) == dblayer::ftLongInt) {
      r->GetFieldLow(1, &got.low);
      r->GetFieldHigh(1, &got.high);
    }
    return false;
  });
  struct RestoreHook {
    tEnterUserParam p;
    ~RestoreHook() { SetEnterUserParamHook(p); }
  } restore{previous};
  const uint32_t surname_length = dblayer::FieldLength(pers_, 2);
  struct Case {
    const char* what;
    int field;
    int op;
    tLimit* (*limit)();
    std::string own_name;  // the entered field's name: the class's, or none
    int full_size;
    int32_t low, high;      // the bounds of an integer
    uint32_t limit_length;  // the limit's length afterwards (0: not a text)
  } cases[] = {
      {"a department's code", 3, kOpEqual, [] { return IntLimit(3); }, "КодОтдела", 10, 1, 99, 0},
      {"a surname", 2, kOpEqual, [] { return TextLimit("Иванов"); }, "Фамилия", 0, 0, 0, surname_length},
      {"a surname's pattern", 2, kOpMatchNoCase, [] { return TextLimit("Ив*"); }, "", 0, 0, 0, 3},
      {"a birth date", 4, kOpEqual,
       [] {
         const int32_t day = 738000;
         return NewVLimit(0, dblayer::ftDate, 0, &day);
       },
       "Дата", 10, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen = nullptr;
    core::Owned<tRootReq> root(NewRootReq(pers_, kCodeAnd));
    tLimitReq* cond = NewRequest(root.get(), uint8_t(c.op), nullptr, nullptr, c.limit(), c.field);
    root->Setup();
    tReqInspector* v = View(root.get());
    ASSERT_TRUE(OnElement(v, 1, 5)) << Visible(v->LineText(1));
    Key(v, cellui::kbEnter);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(got.own_name, c.own_name);
    EXPECT_EQ(got.specific & kPfTemplate, kPfTemplate);
    if (c.full_size != 0) {
      EXPECT_EQ(got.full_size, c.full_size);
    }
    EXPECT_EQ(got.low, c.low);
    EXPECT_EQ(got.high, c.high);
    if (c.limit_length != 0) {
      // Written back although the entry was cancelled; the text stays.
      ASSERT_NE(cond->First(), nullptr);
      EXPECT_EQ(cond->First()->Spec() & 0xFFFF, c.limit_length);
      EXPECT_EQ(got.length, c.limit_length);
      const std::string text = static_cast<const char*>(cond->First()->GetValueAddr());
      EXPECT_EQ(text, c.op == kOpEqual ? "Иванов" : "Ив*");
    }
  }
}

// A list's line holds its link path and its logic as elements of their own: the path is
// chosen among the tables its owner's table reaches (refused once the list has children), the
// logic among the four.
TEST_F(ReqInspectorTest, AListsPathAndLogicAreEditedInPlace) {
  core::Owned<tRootReq> root(NewRootReq(pers_, kCodeAnd));
  NewLogicReq(root.get(), nullptr, kCodeAnd);
  GetReadyForEdit(root.get());
  tReqInspector* v = View(root.get());
  ASSERT_TRUE(OnElement(v, 1, kElPath)) << Visible(v->LineText(1));
  // PERS's fields, КодОтдела unfolded: the tables it reaches, Лица, then Отделы.
  Script({KeyEv(cellui::kbDown), KeyEv(cellui::kbDown), KeyEv(cellui::kbDown), KeyEv('+'), KeyEv(cellui::kbDown),
          KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter)});
  Key(v, cellui::kbEnter);
  EXPECT_EQ(Tree(root.get())[1], "  1 для свойства [КодОтдела-Отделы]все условия выполнены");
  ASSERT_TRUE(OnElement(v, 1, kElLogic)) << Visible(v->LineText(1));
  Script({KeyEv(cellui::kbDown), KeyEv(cellui::kbDown), KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter)});
  Key(v, cellui::kbEnter);
  EXPECT_EQ(Tree(root.get())[1], "  1 для свойства [КодОтдела-Отделы]ни одно из условий не выполнено");
  // With a child, the path stays.
  NewRequest(static_cast<tLogicReq*>(root->Children()[0]), kOpEqual, nullptr, nullptr, IntLimit(10), 1);
  GetReadyForEdit(root.get());
  v->ReSetRequest(root.get());
  ASSERT_TRUE(OnElement(v, 1, kElPath)) << Visible(v->LineText(1));
  BoxTexts().clear();
  Key(v, cellui::kbEnter);
  ASSERT_EQ(BoxTexts().size(), 1u);
  EXPECT_EQ(BoxTexts().front(), kMsgNoChange);
  EXPECT_EQ(Tree(root.get())[1], "  1 [+] для свойства [КодОтдела-Отделы]ни одно из условий не выполнено");
}

// A parameter chosen as a limit's kind, when the request has none that fits, is made in the
// new-parameter dialog named for what it holds: after the field's class (preset from it), or
// "Маска" for a pattern.
TEST_F(ReqInspectorTest, ANewParameterIsNamedForWhatTheLimitHolds) {
  struct Case {
    const char* what;
    int field;
    int op;
    tLimit* (*limit)();
    const char* name;
    uint8_t type;
  } cases[] = {
      {"a person's code", 1, kOpEqual, [] { return IntLimit(1); }, "КодЛица", dblayer::ftLongInt},
      {"a surname's pattern", 2, kOpMatchNoCase, [] { return TextLimit("Ив*"); }, "Маска", dblayer::ftAsciz},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core::Owned<tRootReq> root(NewRootReq(pers_, kCodeAnd));
    tLimitReq* cond = NewRequest(root.get(), uint8_t(c.op), nullptr, nullptr, c.limit(), c.field);
    root->Setup();
    tReqInspector* v = View(root.get());
    ASSERT_TRUE(OnElement(v, 1, kElFirstKind)) << Visible(v->LineText(1));
    screens.clear();
    // "параметр запроса" after "значение"; the dialog accepted as preset.
    CaptureScript({{KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter)}, {KeyEv(cellui::kbEnter)}});
    Key(v, cellui::kbEnter);
    ASSERT_GE(screens.size(), 2u);
    EXPECT_TRUE(Shows(screens[1], "Новый параметр")) << screens[1];
    ASSERT_NE(cond->First(), nullptr);
    auto* param = dynamic_cast<tParamLimit*>(cond->First());
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->Name(), c.name);
    ASSERT_NE(root->ParamRec(), nullptr);
    ASSERT_EQ(root->ParamRec()->FieldNum(), 1);
    EXPECT_EQ(root->ParamRec()->FieldName(1), c.name);
    EXPECT_EQ(root->ParamRec()->FieldType(1) & 0x7F, c.type);
  }
}

// The class's bounds are the input's: a value outside them is refused in the input's words and
// the limit keeps its value; one inside is taken.
TEST_F(ReqInspectorTest, AValueOutsideTheClassesBoundsIsRefused) {
  BoundDepartments(db_);
  struct Case {
    const char* typed;
    int32_t kept;
    bool refused;
  } cases[] = {{"150", 3, true}, {"0", 3, true}, {"42", 42, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    core::Owned<tRootReq> root(NewRootReq(pers_, kCodeAnd));
    tLimitReq* cond = NewRequest(root.get(), kOpEqual, nullptr, nullptr, IntLimit(3), 3);
    root->Setup();
    tReqInspector* v = View(root.get());
    ASSERT_TRUE(OnElement(v, 1, 5));
    std::vector<TEvent> keys = Typed(c.typed);
    keys.push_back(KeyEv(cellui::kbEnter));
    screens.clear();
    // Refused: the input's error window, then the entry stays open until cancelled.
    if (c.refused)
      CaptureScript({keys, {KeyEv(cellui::kbEsc)}, {KeyEv(cellui::kbEsc)}});
    else
      CaptureScript({keys});
    Key(v, cellui::kbEnter);
    ASSERT_NE(cond->First(), nullptr);
    int32_t value = 0;
    std::memcpy(&value, cond->First()->GetValueAddr(), sizeof value);
    EXPECT_EQ(value, c.kept);
    ASSERT_GE(screens.size(), c.refused ? 3u : 1u);
    EXPECT_EQ(Shows(screens[c.refused ? 1 : 0], "Число должно быть не менее 1 и не более 99."), c.refused);
  }
}

TEST_F(ReqInspectorTest, TheLimitKindsOfferedFollowTheMode) {
  core::Owned<tRootReq> root(NewRootReq(pers_, kCodeAnd));
  tLimitReq* date = NewRequest(root.get(), kOpEqual, nullptr, nullptr, NewVLimit(0, dblayer::ftDate, 0, nullptr), 4);
  tLimitReq* number = NewRequest(root.get(), kOpEqual, nullptr, nullptr, IntLimit(1), 1);
  tLinkInfo window{"Лица", 1, 0, pers_};
  tLinker links{&window};
  struct Case {
    tLimitReq* cond;
    uint16_t flags;
    bool with_links;
    std::vector<int> kinds;
  } cases[] = {
      {date, kRiSameTable, false, {kLimitValue, kLimitRelative}},
      {number, kRiSameTable, false, {kLimitValue}},
      {number, kRiAddParams, false, {kLimitValue, kLimitParam}},  // parameters may be added
      {number, kRiSameTable, true, {kLimitValue}},                // links only with their flag
      {date, kRiLinks | kRiAddParams, true, {kLimitValue, kLimitRelative, kLimitParam, kLimitLink}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    root->SetLinker(c.with_links ? &links : nullptr);
    EXPECT_EQ(inspector::EnabledLimitKinds(c.cond, true, c.flags), c.kinds);
  }
  root->SetLinker(nullptr);
}

// The condition's kind element: "поле", "группа полей", "свойство", "в группе по".
TEST_F(ReqInspectorTest, TheConditionKindRemakesTheCondition) {
  struct Case {
    int downs;
    int op;
    int field;
    std::vector<int16_t> list;  // empty: none
    int group;
    dblayer::TSubSchema* path_end;  // none: no path
  } cases[] = {
      {1, kOpRepeats, -1, {1}, -1, nullptr},
      {2, kOpPresent, -1, {}, -1, pers_},  // another table sharing a field's class
      {3, kOpRepeats, -1, {1}, 2, nullptr},
      {0, kOpEqual, 3, {}, -1, nullptr},    // the kind it has: nothing changes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.downs);
    core::Owned<tRootReq> root(NewRootReq(pers_, kCodeAnd));
    tLimitReq* cond = NewRequest(root.get(), kOpEqual, nullptr, nullptr, IntLimit(10), 3);
    root->Setup();
    tReqInspector* v = View(root.get());
    const std::string line = v->LineText(1);
    v->GoTo(1, int(line.find("поле")));
    ASSERT_EQ(v->GetEditProperty(), kElCondKind);
    std::vector<TEvent> keys(size_t(c.downs), KeyEv(cellui::kbDown));
    keys.push_back(KeyEv(cellui::kbEnter));
    Script(keys);
    Key(v, cellui::kbEnter);
    EXPECT_EQ(cond->Operation(), c.op);
    EXPECT_EQ(cond->Field(), c.field);
    EXPECT_EQ(cond->FieldList() != nullptr ? cond->FieldList()->fields : std::vector<int16_t>{}, c.list);
    EXPECT_EQ(cond->GroupField(), c.group);
    if (c.path_end == nullptr) {
      EXPECT_EQ(cond->Path(), nullptr);
    } else {
      ASSERT_NE(cond->Path(), nullptr);
      ASSERT_EQ(cond->Path()->steps.size(), 2u);
      const dblayer::TransStep& a = cond->Path()->steps[0];
      const dblayer::TransStep& b = cond->Path()->steps[1];
      EXPECT_EQ(a.table, c.path_end);
      EXPECT_NE(b.table, c.path_end);
      EXPECT_EQ(dblayer::FieldClass(a.table, a.outgoing), dblayer::FieldClass(b.table, b.incoming));
    }
    EXPECT_FALSE(cond->Invalid()) << Visible(DrawReq(cond));
  }
}

// "Параметры" edits the request's parameter record; a cancel keeps it.
TEST_F(ReqInspectorTest, TheParametersButtonEditsTheParameterRecord) {
  core::Owned<tRootReq> root(NewRootReq(pers_, kCodeAnd));
  root->SetParamRec(AppendParam(nullptr, "П", "п", "", dblayer::ftLongInt, 4, 10));
  dblayer::tMemRecord* before = root->ParamRec();
  tRequest* edited = root.get();
  CaptureScript({{CommandEv(cmReqParams, cellui::evBroadcast)}, {KeyEv(cellui::kbEsc)}, {KeyEv(cellui::kbEsc)}});
  EXPECT_FALSE(ExecReqInspector(kRiBrowser & ~kRiCopy, "", edited));
  ASSERT_GE(screens.size(), 2u);
  EXPECT_NE(screens[0].find(Utf8(u8"Параметры")), std::string::npos) << screens[0];
  EXPECT_NE(screens[1].find(Utf8(u8"Параметры запроса")), std::string::npos) << screens[1];
  EXPECT_EQ(root->ParamRec(), before);
  // Without the right to add parameters the button is not there.
  screens.clear();
  CaptureScript({{KeyEv(cellui::kbEsc)}});
  EXPECT_FALSE(ExecReqInspector(kRiReports, "", edited));
  ASSERT_FALSE(screens.empty());
  EXPECT_EQ(screens[0].find(Utf8(u8"Параметры")), std::string::npos) << screens[0];
}

// An export target that keeps the lines and refuses the one it is told to.
class KeepingTarget : public cellui::tExport {
 public:
  bool ImportChar(std::string_view text) override {
    if (int(lines.size()) + 1 == refuse) return false;
    lines.emplace_back(text);
    return true;
  }
  void CloseImport(intptr_t, intptr_t) override { ++closed; }
  void Visualize() override {}
  std::string GetInName() override { return "Файл"; }
  std::string Name() override { return "Файл"; }
  std::vector<std::string> lines;
  int refuse = 0;
  int closed = 0;
};

// Ctrl+Ins writes the lines, marks as blanks, to the target the application chooses; a refused
// line ends the copy; the target is closed in every case.
TEST_F(ReqInspectorTest, CtrlInsCopiesTheLinesToTheChosenTarget) {
  auto* master = new cellui::tAbsExpMaster;
  auto* target = new KeepingTarget;
  master->Insert(target);
  cellui::SetExportMaster(master);
  const dialogs::tExportChooser saved = dialogs::ExportTargetChooser();
  dialogs::ExportTargetChooser() = [target] { return static_cast<cellui::tExport*>(target); };
  core::Owned<tRootReq> root(Sample());
  tReqInspector* v = View(root.get());
  Key(v, cellui::kbCtrlIns);
  ASSERT_EQ(target->lines.size(), 6u);
  EXPECT_EQ(target->lines[0], " *  выбрать записи, для которых все условия выполнены \r\n");
  EXPECT_EQ(target->lines[1], "   1   поле КодЛица равно значение 1 \r\n");
  EXPECT_EQ(target->closed, 1);
  target->lines.clear();
  target->refuse = 2;
  Key(v, cellui::kbCtrlIns);
  EXPECT_EQ(target->lines.size(), 1u);
  EXPECT_EQ(target->closed, 2);
  dialogs::ExportTargetChooser() = saved;
  cellui::SetExportMaster(nullptr);
}

}  // namespace
}  // namespace requests::testing
