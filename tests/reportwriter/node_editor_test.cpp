// The node outline and the node editor over MORVINA's node tree, on a headless screen.
#include "reportwriter/node_editor.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/scoped_hook.h"
#include "core/system_hooks.h"
#include "platform/whole_files.h"
#include "tests/reportwriter/reportwriter_fixture.h"
#include "tests/reportwriter/rw_ui_fixture.h"

namespace reportwriter::testing {
namespace {

using cellui::TEvent;
using cellui::testing_support::KeyEv;

int g_box_answer = cellui::cmOK;
std::vector<std::string> g_boxes;
int AnswerBox(const std::string& text, uint16_t) {
  g_boxes.push_back(text);
  return g_box_answer;
}

constexpr uint16_t kAltIns = 0xA200;

class NodeEditorTest : public ReportWriterTest {
 protected:
  void SetUp() override {
    ReportWriterTest::SetUp();
    headless_ = std::make_unique<test_support::HeadlessApp>();
    script_ = std::make_unique<GlyphScript>(headless_->app());
    boxes_.emplace(AnswerBox);
    g_boxes.clear();
    g_box_answer = cellui::cmOK;
    form_ = TreeForm();
    // A value of PERS, a total of PCMDS grouped by PERS, a text managed by PERS, a text of
    // DEPT's.
    tFFStr* line = AddLine(*form_);
    auto* value = Add<tRFValue>(line, "Фамилия");
    value->SetSrcNode(pers_node_);
    value->DBField = "Фамилия";
    auto* total = Add<tRFGroupTotal>(line, "Всего");
    total->SetSrcNode(pcmds_node_);
    total->SetGrpNode(pers_node_);
    total->DBField = "Код";
    auto* text = Add<tRFStr>(line, "Надпись");
    text->Text = "x";
    text->SetManNode(pers_node_);
    text->ManKind = kManOnRecChange;
    auto* dept = Add<tRFValue>(line, "Отдел");
    dept->SetSrcNode(dept_node_);
    dept->DBField = "Название";
  }
  void TearDown() override {
    form_.reset();
    boxes_.reset();
    script_.reset();
    headless_.reset();
    ReportWriterTest::TearDown();
  }
  // The editor over the form; the focus moved down `down` rows first; true when accepted.
  bool Edit(int down, std::vector<std::vector<TEvent>> steps, bool read_only = false) {
    std::vector<TEvent> first(size_t(down), KeyEv(cellui::kbDown));
    if (!steps.empty()) first.insert(first.end(), steps[0].begin(), steps[0].end());
    if (steps.empty()) steps.push_back({});
    steps[0] = first;
    bool accepted = false;
    script_->Run(std::move(steps), [&] { accepted = ExecNodeEditor(form_, read_only); });
    return accepted;
  }
  std::vector<std::string> NodeNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < form_->Nodes()->Count(); ++i) names.push_back(form_->Nodes()->Node(i)->GetVName());
    return names;
  }
  std::vector<std::string> FieldNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < form_->Count(); ++i)
      for (int j = 0; j < form_->Line(i)->Count(); ++j) names.push_back(form_->Line(i)->Field(j)->Name);
    return names;
  }
  const std::vector<std::string>& screens() const { return script_->screens; }
  static void CheckGolden(const std::string& screen, const std::string& name) {
    const std::string path = std::string(VT_SOURCE_DIR) + "/tests/reportwriter/golden/" + name;
    if (std::getenv("VT_UPDATE_GOLDEN") != nullptr) platform::WriteWholeFile(platform::GetEnv(), path, screen);
    EXPECT_EQ(screen, test_support::SourceFile("tests/reportwriter/golden/" + name));
  }

  core::Owned<tFSCol> form_;

 private:
  std::unique_ptr<test_support::HeadlessApp> headless_;
  std::unique_ptr<GlyphScript> script_;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> boxes_;
};

TEST_F(NodeEditorTest, TheOutlineListsNodesAndTheirFieldGroups) {
  tFDOutline outline(cellui::tRect{{0, 0}, {60, 10}}, form_.get(), nullptr, nullptr, true);
  const auto P = tFDOutline::Ptr;
  // The root has no table: only its child node; DEPT has its field group first.
  EXPECT_EQ(outline.GetNumChildren(P(kOutlineRoot)), 1);
  EXPECT_EQ(tFDOutline::Id(outline.GetChild(P(kOutlineRoot), 0)), NodeItem(1));
  EXPECT_EQ(outline.GetNumChildren(P(NodeItem(1))), 2);
  EXPECT_EQ(tFDOutline::Id(outline.GetChild(P(NodeItem(1)), 0)), GroupItem(1));
  EXPECT_EQ(tFDOutline::Id(outline.GetChild(P(NodeItem(1)), 1)), NodeItem(2));
  EXPECT_EQ(outline.GetText(P(GroupItem(1))), kNodeFieldsText);
  EXPECT_EQ(outline.GetNumChildren(P(GroupItem(1))), 2);
  EXPECT_EQ(outline.GetText(outline.GetChild(P(GroupItem(1)), 1)), "Название");
  EXPECT_EQ(outline.GetChild(P(NodeItem(3)), 0), P(GroupItem(3)));
  EXPECT_EQ(outline.GetChild(P(NodeItem(3)), 1), nullptr);
  // Every node but the root starts collapsed.
  EXPECT_FALSE(outline.IsExpanded(P(NodeItem(2))));
  // The focused item's text, a field's with its node's.
  outline.Adjust(P(kOutlineRoot), true);
  outline.Adjust(P(NodeItem(1)), true);
  outline.Adjust(P(GroupItem(1)), true);
  EXPECT_TRUE(outline.IsExpanded(P(GroupItem(1))));
  outline.Refresh();
  outline.FocusItem(FieldItem(2, 1));
  std::string text;
  cellui::Message(&outline, cellui::evBroadcast, cmOutlineItemText, reinterpret_cast<uintptr_t>(&text));
  EXPECT_EQ(text, "Название - " + dept_node_->GetVName());
}

TEST_F(NodeEditorTest, TheDropDownOutlineStartsOnTheNodeOrItsField) {
  EXPECT_EQ(DropDownOutLine(cellui::tRect{{2, 2}, {6, 3}}, form_.get(), "", nullptr, true), nullptr);
  struct Case {
    const char* what;
    std::string field;
    tFDItem* node;
    std::string text;
  };
  const Case cases[] = {
      {"a node", "", pcmds_node_, pcmds_node_->GetVName()},
      {"a field", "Фамилия", pers_node_, "Фамилия - " + pers_node_->GetVName()},
      {"no node", "", nullptr, form_->Nodes()->Node(0)->GetVName()},
  };
  for (const Case& c : cases) {
    dialogs::TScrollerSense* sense = DropDownOutLine(cellui::tRect{{2, 2}, {40, 12}}, form_.get(), c.field, c.node, true);
    ASSERT_NE(sense, nullptr) << c.what;
    std::string text;
    sense->Window->GetSelection(text);
    EXPECT_EQ(text, c.text) << c.what;
    // Every node expanded; only the field's own group opened.
    EXPECT_NE(pers_node_->Flags & kNodeExpanded, 0) << c.what;
    EXPECT_EQ((pers_node_->Flags & kNodeFieldsExpanded) != 0, !c.field.empty()) << c.what;
    cellui::tView* field = sense->SenseInput;
    cellui::DestroyView(field);
    cellui::tView* s = sense;
    cellui::DestroyView(s);
  }
}

TEST_F(NodeEditorTest, TheEditorShowsEachNodesMarks) {
  // PERS sorted, PCMDS with a request and linked by "больше", an alternative node under PERS.
  dblayer::PFieldList sort = dblayer::NewFieldList(pers_, 1);
  sort->fields[0] = 2;
  pers_node_->SetSortFields(std::move(sort));
  pcmds_node_->SetRequest(requests::NewRootReq(pcmds_, requests::kCodeAnd));
  pcmds_node_->LinkKind = 3;
  tFDItem* alt = AddNode(pers_node_, requests::testing::Path1(dept_), kLinkAlternative);
  alt->Name = "Другой";
  EXPECT_FALSE(Edit(0, {{KeyEv(cellui::kbEsc)}}));
  ASSERT_GE(screens().size(), 1u);
  CheckGolden(screens()[0], "node_editor_screen.txt");
}

TEST_F(NodeEditorTest, DeletingABranchTakesItsDependentFieldsAlong) {
  struct Case {
    const char* what;
    int box;
    uint16_t close;
    bool accepted;
    std::vector<std::string> fields;
    int nodes;
  };
  const Case cases[] = {
      {"deleted and accepted", cellui::cmOK, cellui::kbEnter, true, {"Надпись", "Отдел"}, 2},
      {"the question cancelled", cellui::cmCancel, cellui::kbEnter, true, {"Фамилия", "Всего", "Надпись", "Отдел"}, 4},
      {"the editor cancelled", cellui::cmOK, cellui::kbEsc, false, {"Фамилия", "Всего", "Надпись", "Отдел"}, 4},
  };
  bool first = true;
  for (const Case& c : cases) {
    if (!first) {
      TearDown();
      SetUp();
    }
    first = false;
    g_box_answer = c.box;
    // Root, DEPT, PERS: Ctrl+Del on PERS.
    EXPECT_EQ(Edit(2, {{KeyEv(cellui::kbCtrlDel)}, {KeyEv(c.close)}}), c.accepted) << c.what;
    ASSERT_EQ(g_boxes.size(), 1u) << c.what;
    EXPECT_EQ(g_boxes[0], kDeleteNodeQuestion);
    EXPECT_EQ(FieldNames(), c.fields) << c.what;
    EXPECT_EQ(form_->Nodes()->Count(), c.nodes) << c.what;
    tARField* text = form_->FindField("Надпись");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->ManNode() == nullptr, c.nodes == 2) << c.what;
  }
}

TEST_F(NodeEditorTest, AReadOnlyEditorChangesNothing) {
  // Ctrl+Del, Ins, Alt+N, Alt+Z and Shift+F9 on PERS, then Enter (the default is "Отказ").
  EXPECT_FALSE(Edit(2, {{KeyEv(cellui::kbCtrlDel), KeyEv(cellui::kbIns), KeyEv(0x3100), KeyEv(0x2C00), KeyEv(0x5C00)},
                        {KeyEv(cellui::kbEnter)}},
                    true));
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_EQ(form_->Nodes()->Count(), 4);
  ASSERT_GE(screens().size(), 1u);
  EXPECT_NE(screens()[0].find(core::OemToUtf8("Отказ")), std::string::npos);
  EXPECT_EQ(screens()[0].find(core::OemToUtf8("Принять")), std::string::npos);
  EXPECT_EQ(screens()[0].find(core::OemToUtf8("Запрос")), std::string::npos);
}

TEST_F(NodeEditorTest, AnAlternativeNodeUnderANodeIsMarked) {
  // Alt+Ins on PERS; the picker's first table taken with Enter; accepted.
  EXPECT_TRUE(Edit(2, {{KeyEv(kAltIns)}, {KeyEv(cellui::kbEnter)}, {KeyEv(cellui::kbEnter)}}));
  ASSERT_EQ(form_->Nodes()->Count(), 5);
  tFDItem* added = form_->Nodes()->Node(3);
  EXPECT_EQ(added->LinkKind, kLinkAlternative);
  EXPECT_EQ(form_->Nodes()->IndexOfNode(added->Owner()), 2);
  tFDOutline outline(cellui::tRect{{0, 0}, {60, 10}}, form_.get(), nullptr, nullptr);
  EXPECT_EQ(outline.Marks(NodeItem(3)), "    - " + std::string("  "));
  // An alternative node right under the root shows no link mark.
  EXPECT_EQ(outline.Marks(NodeItem(1)), std::string(6, ' ') + "* ");
}

TEST_F(NodeEditorTest, AnEmptiedRequestLeavesTheNode) {
  pcmds_node_->SetRequest(requests::NewRootReq(pcmds_, requests::kCodeAnd));
  // Shift+F9 on PCMDS opens the request editor; Esc leaves it without a condition.
  EXPECT_TRUE(Edit(3, {{KeyEv(0x5C00)}, {KeyEv(cellui::kbEsc)}, {KeyEv(cellui::kbEnter)}}));
  EXPECT_EQ(form_->Nodes()->Node(3)->Request(), nullptr);
  tFDOutline outline(cellui::tRect{{0, 0}, {60, 10}}, form_.get(), nullptr, nullptr);
  EXPECT_EQ(outline.Marks(NodeItem(3)).substr(0, 2), "  ");
}

TEST_F(NodeEditorTest, SortFieldsAreMarkedWithTheirDirection) {
  struct Case {
    const char* what;
    uint16_t close;
    std::vector<int16_t> fields;  // empty: none
  };
  const Case cases[] = {
      {"accepted", cellui::kbEnter, {1, -2}},
      {"cancelled", cellui::kbEsc, {}},
  };
  bool first = true;
  for (const Case& c : cases) {
    if (!first) {
      TearDown();
      SetUp();
    }
    first = false;
    // Ctrl+F8 on PERS; КодЛица ascending, Фамилия descending.
    Edit(2, {{KeyEv(0x6500)},
             {KeyEv(cellui::kbSpace), KeyEv(cellui::kbDown), KeyEv(cellui::kbSpace), KeyEv(cellui::kbSpace), KeyEv(c.close)},
             {KeyEv(cellui::kbEnter)}});
    tFDItem* pers = form_->Nodes()->Node(2);
    std::vector<int16_t> got = pers->SortFields() != nullptr ? pers->SortFields()->fields : std::vector<int16_t>{};
    EXPECT_EQ(got, c.fields) << c.what;
  }
}

TEST_F(NodeEditorTest, TheAttributesNameTheNodeAndSetItsOuterFlags) {
  struct Case {
    const char* what;
    uint16_t close;
    std::string name;
    uint16_t flags;
  };
  const Case cases[] = {
      {"accepted", cellui::kbEnter, "Лица", kNodeOuterLimit},
      {"cancelled", cellui::kbEsc, "", 0},
  };
  bool first = true;
  for (const Case& c : cases) {
    if (!first) {
      TearDown();
      SetUp();
    }
    first = false;
    // Alt+N on PERS: a name, Tab to the boxes, the first one on.
    std::vector<TEvent> keys = test_support::Typed("Лица");
    keys.push_back(KeyEv(cellui::kbTab));
    keys.push_back(KeyEv(cellui::kbSpace));
    keys.push_back(KeyEv(c.close));
    Edit(2, {{KeyEv(0x3100)}, keys, {KeyEv(cellui::kbEnter)}});
    tFDItem* pers = form_->Nodes()->Node(2);
    EXPECT_EQ(pers->Name, c.name) << c.what;
    EXPECT_EQ(pers->Flags & (kNodeOuterLimit | kNodeOuterSort), c.flags) << c.what;
  }
}

TEST_F(NodeEditorTest, ALinkOffersTheOperationsOfItsField) {
  EXPECT_EQ(AllowedLinkKinds(*pers_node_), (std::vector<uint8_t>{2, 3, 4, 6, 7, 9, 10, 12, 21, 22}));
  // A node linked through a code field also offers the six operations of codes.
  dblayer::TSchemaDef def;
  def.PutDataBaseName("CODES");
  dblayer::TSubSchema* tree = dblayer::CreateSubSchema(&def, "TREE", "Каталог", "");
  dblayer::CreateSubSchemaField(tree, dblayer::CreateSchemaField(&def, "CODE", "", dblayer::ftCode, 3, 0, ""),
                                dblayer::kFieldData | dblayer::kFieldUnique, "", "");
  core::Owned<tFDItem> coded(new tFDItem(nullptr, requests::testing::Path2(pers_, 1, tree, 1)));
  EXPECT_EQ(AllowedLinkKinds(*coded),
            (std::vector<uint8_t>{2, 3, 4, 6, 7, 9, 10, 12, 21, 22, 15, 16, 17, 18, 19, 20}));
  // Alt+Z on PCMDS: the list opens on "равно"; Down takes the next, "не равно".
  EXPECT_TRUE(Edit(3, {{KeyEv(0x2C00)}, {KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter)}, {KeyEv(cellui::kbEnter)}}));
  EXPECT_EQ(form_->Nodes()->Node(3)->LinkKind, 9);
  ASSERT_GE(screens().size(), 2u);
  EXPECT_NE(screens()[1].find(core::OemToUtf8("больше или равно")), std::string::npos) << screens()[1];
  EXPECT_EQ(screens()[1].find(core::OemToUtf8("подчинено")), std::string::npos) << screens()[1];
}

// Through the editor's window: a node under PERS linked through a code field. Alt+Z opens the
// list on "равно"; End shows the end of the list with the operations of codes among the
// comparisons, and the one above the last, "подчиненно непосредственно или равно", is taken.
TEST_F(NodeEditorTest, ACodeFieldsLinkListIsOfferedWholeInTheWindow) {
  // The coded table joins the main database: the editor copies the nodes through their stored
  // image, which names tables by name.
  dblayer::TSchemaDef* def = db_->Schema();
  dblayer::TSubSchema* tree = dblayer::CreateSubSchema(def, "TREE", "Каталог", "");
  dblayer::CreateSubSchemaField(tree, dblayer::CreateSchemaField(def, "CODE", "", dblayer::ftCode, 3, 0, ""),
                                dblayer::kFieldData | dblayer::kFieldUnique, "", "");
  tFDItem* coded = AddNode(pers_node_, requests::testing::Path2(pers_, 1, tree, 1), kLinkEqual);
  const int index = form_->Nodes()->IndexOfNode(coded);
  const int line = [&] {
    tFDOutline outline(cellui::tRect{{0, 0}, {60, 10}}, form_.get(), nullptr, nullptr);
    outline.ExpandAll(outline.GetRoot());
    return outline.GetIndex(tFDOutline::Ptr(NodeItem(index)));
  }();
  ASSERT_GT(line, 0);
  EXPECT_TRUE(Edit(line, {{KeyEv(0x2C00)}, {KeyEv(cellui::kbEnd)}, {KeyEv(cellui::kbUp), KeyEv(cellui::kbEnter)}, {KeyEv(cellui::kbEnter)}}));
  // The accepted editor's nodes replace the form's.
  EXPECT_EQ(form_->Nodes()->Node(index)->LinkKind, 20);
  ASSERT_GE(screens().size(), 3u);
  EXPECT_NE(screens()[1].find(core::OemToUtf8("больше или равно")), std::string::npos) << screens()[1];
  EXPECT_NE(screens()[2].find(core::OemToUtf8("подчиненно непосредственно или равно")), std::string::npos) << screens()[2];
  EXPECT_NE(screens()[2].find(core::OemToUtf8("лист или равно")), std::string::npos) << screens()[2];
}

}  // namespace
}  // namespace reportwriter::testing
