// The code-table browser over a small codifier: the tree's pictures as heirs are added and
// removed by keys and by the mouse, going to the ancestor, the tree fixed under a root, the
// widths of the tree columns, the local menu, renumbering and the stored form.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "browsers/code_browser.h"
#include "browsers/edit_rec.h"
#include "cellui/application.h"
#include "core/memory_stream.h"
#include "core/object_stream.h"
#include "dblayer/codes.h"
#include "dblayer/codifier.h"
#include "dialogs/desktop_file.h"
#include "project/rights.h"
#include "tests/browsers/browsers_fixture.h"
#include "tests/cellui/view_fixture.h"
#include "tests/dblayer/station_db_fixture.h"

namespace browsers {
namespace {

using cellui::TEvent;
using cellui::tRect;
using cellui::testing_support::Key;
using cellui::testing_support::TestRoot;
using Bytes = std::vector<uint8_t>;

// TREE: a code of 3 levels, its service byte and the node's name (the meaning field).
// Nodes: 1 Одежда, 1.1 Куртки, 1.1.1 Зимние, 1.2 Брюки, 2 Обувь, 3 Посуда, 3.1 Чашки.
class CodeBrowserTest : public dblayer::testing::StationDbTest {
 protected:
  // The order matters: the schema and its database come first, then the view and browser
  // libraries, then the records, and the browser is made last because it is built over the opened
  // TREE table. TearDown undoes this from the other end.
  void SetUp() override {
    StationDbTest::SetUp();
    // An ASSERT inside a helper leaves just the helper; this wrapper stops SetUp as well, so
    // nothing below runs without a database.
    ASSERT_NO_FATAL_FAILURE(OpenDatabase(Description()));
    cellui::InitViews();
    InitBrowsers();
    // The rights are state shared by the whole process. They are all granted here and again in
    // TearDown, because the menu test takes one away and would otherwise leave it so for later
    // tests.
    project::CurrentItemRights().fill(1);
    // Codes are written without their trailing zeros: {1, 1} is stored as 1, 1, 0. The tree's
    // order on the screen is the order of these codes, so every expected list below follows from
    // this table.
    AddNodes({{{1}, "Одежда"},
              {{1, 1}, "Куртки"},
              {{1, 1, 1}, "Зимние"},
              {{1, 2}, "Брюки"},
              {{2}, "Обувь"},
              {{3}, "Посуда"},
              {{3, 1}, "Чашки"}});
    root = new TestRoot();
    win = new cellui::tWindow(tRect{{0, 0}, {60, 12}}, "TREE", 0);
    h_bar = win->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    v_bar = win->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    // The program's way to a table's browser: a code table gets the tree.
    tZnBrowser* made =
        CreateBrowser(tRect{{1, 1}, {59, 11}}, h_bar, v_bar, db_->GetSubTable("TREE"));
    // CreateBrowser returns the general type; the cast both checks that TREE got the tree browser
    // and gives the tests its own members.
    brw = dynamic_cast<tCodeBrowser*>(made);
    ASSERT_NE(brw, nullptr);
    win->Insert(brw);
    root->Insert(win);
    // Keys pushed at the root go down the chain of selected views, so the window and the browser
    // in it both have to be selected before Press can reach the tree.
    win->Select();
    brw->Select();
    root->DrawView();
  }
  // The views go first, while the browser's table and the libraries still exist, and the database
  // goes last. The window and the browser were inserted under the root, so destroying the root is
  // the one call for all of them.
  void TearDown() override {
    cellui::DestroyView(root);
    project::CurrentItemRights().fill(1);
    DoneBrowsers();
    cellui::DoneViews();
    StationDbTest::TearDown();
  }
  // Builds the schema SHOP with two tables: TREE, whose code field makes CreateBrowser choose the
  // tree, and PLAIN, which has no code and gets the ordinary selecting browser.
  std::string Description() {
    dblayer::TSchemaDef def;
    def.PutDataBaseName("SHOP");
    // Adds a field to the schema's common list; a table then takes it by passing the result to
    // CreateSubSchemaField together with the flags it has in that table.
    auto field = [&](const char* name, uint8_t type, uint16_t size) {
      return dblayer::CreateSchemaField(&def, name, "", type, size, 0, "");
    };
    dblayer::TSubSchema* tree = dblayer::CreateSubSchema(&def, "TREE", "Каталог", "");
    tree->PutModeOpen(3);
    tree->PutSubFlag(7);
    // One byte of the code is one level, so size 3 sets the depth of the tree and, with it, the
    // widest indent: 2 blanks times 3 levels.
    dblayer::CreateSubSchemaField(tree, field("CODE", dblayer::ftCode, 3),
                                  dblayer::kFieldData | dblayer::kFieldUnique, "", "");
    dblayer::CreateSubSchemaField(tree, field("SG", dblayer::ftByte, 1), dblayer::kFieldCodeService,
                                  "", "");
    // The meaning flag is what makes NAME the column the tree is drawn in by default. Its size of
    // 10 is the kMeaningWidth that the width tests count from.
    dblayer::CreateSubSchemaField(tree, field("NAME", dblayer::ftAsciz, 10),
                                  dblayer::kFieldData | kFieldMeaning, "", "");
    dblayer::TSubSchema* plain = dblayer::CreateSubSchema(&def, "PLAIN", "", "");
    plain->PutModeOpen(3);
    plain->PutSubFlag(7);
    dblayer::CreateSubSchemaField(plain, field("ID", dblayer::ftLongInt, 4),
                                  dblayer::kFieldData | dblayer::kFieldUnique, "", "");
    return WriteDescription(def);
  }
  // A record to add: the code may be shorter than three bytes, as AddNodes pads it with zeros.
  struct Node {
    std::vector<uint8_t> code;
    const char* name;
  };
  // Writes through a table object of its own, released at the end, and not through the browser's.
  // A browser that already exists therefore has to be told to read again, as the renumbering test
  // does with Recovery.
  void AddNodes(std::initializer_list<Node> nodes) {
    core::Owned<dblayer::tTable> opened(db_->GetSubTable("TREE"));
    auto* t = dynamic_cast<dblayer::tCode*>(opened.get());
    ASSERT_NE(t, nullptr);
    for (const Node& n : nodes) {
      std::vector<uint8_t> code = n.code;
      // SetField gets a bare pointer with no length, so the buffer must hold all 3 bytes of the
      // CODE field: {1, 2} becomes 1, 2, 0.
      code.resize(3, 0);
      core::Owned<dblayer::tSimTable> change(t->CreateChangeTab(0));
      change->Rec()->SetField(t->CodeNumber(), code.data());
      change->Rec()->SetAsString("NAME", n.name);
      // A result of zero or less means that the record was not added; the helper then stops with a
      // fatal failure.
      ASSERT_GT(t->AddSimDomain(change.get()), 0);
    }
  }
  // Queues all the events before pumping once, so they are handled one after another in the given
  // order. A mouse press and its release can thus wait in the queue together.
  void Press(std::initializer_list<TEvent> keys) {
    for (const TEvent& k : keys) root->Push(k);
    root->Pump();
  }
  // Each shown row as its meaning cell: the indent, the picture and the name.
  std::vector<std::string> Tree() {
    std::vector<std::string> rows;
    brw->Draw();
    for (int32_t line = 1; line <= brw->Limit.Y; ++line) {
      std::string text;
      brw->FormFullStr(line, text);
      // The column is looked up by the field's number for each row, so the helper does not depend
      // on the place the meaning has among the columns.
      const int column = brw->GetColByFieldNum(brw->MeaningField);
      std::string cell =
          text.substr(size_t(brw->ColumnStart(column) + 1), size_t(brw->GetColSize(column)));
      // Only trailing blanks are cut, because the leading ones are the indent under test. For a
      // blank cell find_last_not_of gives npos, npos + 1 wraps to 0 and the whole text is erased.
      cell.erase(cell.find_last_not_of(' ') + 1);
      rows.push_back(cell);
    }
    return rows;
  }
  // Goes from the cursor's line to its record number and reads that record into the table's
  // buffer, so the table's current record changes as a side effect.
  std::string CurrentName() {
    dblayer::tTable* t = brw->GetData();
    t->ItemGet(brw->RecordOfLine(brw->CurrentLine()));
    std::string name = t->Rec()->GetAsString("NAME");
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
  }
  // Puts the cursor on the row of that name.
  void On(const std::string& name) {
    // The search moves the real cursor line by line and stops on the first match. If no row
    // matches, the cursor is left on the last line and the failure is recorded, but the test goes
    // on.
    for (int32_t line = 1; line <= brw->Limit.Y; ++line) {
      brw->GoToLine(line);
      if (CurrentName() == name) return;
    }
    ADD_FAILURE() << name << " is not shown";
  }

  // Plain pointers into one tree of views: the root holds the window, which holds the browser.
  // TearDown destroys them through the root, so a test must not delete them.
  TestRoot* root = nullptr;
  cellui::tWindow* win = nullptr;
  cellui::tScrollBar* h_bar = nullptr;
  cellui::tScrollBar* v_bar = nullptr;
  tCodeBrowser* brw = nullptr;
};

constexpr uint16_t kMeaningWidth = 10;

// The steps run on one browser, each from the picture the step before it left, so they cannot be
// reordered or dropped singly.
TEST_F(CodeBrowserTest, GreyKeysAddAndRemoveHeirsAndThePicturesFollow) {
  EXPECT_EQ(brw->FixMode, dblayer::kSubWithSelf);
  EXPECT_EQ(brw->PictureMode, cpOnMeaning);
  EXPECT_EQ(brw->IndentFlags, ciMeaning);
  // Two blanks of indent per level, then a picture of three characters and a blank. [-] stands
  // before an owner with heirs shown, [+] before one whose heirs are all hidden, [ ] before a
  // leaf.
  const std::vector<std::string> whole = {"  [-] Одежда",  "    [-] Куртки", "      [ ] Зимние",
                                          "    [ ] Брюки", "  [ ] Обувь",    "  [-] Посуда",
                                          "    [ ] Чашки"};
  EXPECT_EQ(Tree(), whole) << "the whole tree at first";

  struct Step {
    const char* on;
    uint16_t key;
    std::vector<std::string> rows;
  };
  // Minus on Одежда hides 1.1, 1.1.1 and 1.2, so 7 rows become 4. Plus brings back the direct
  // heirs alone, 1.1 and 1.2, and Куртки gets [+] as 1.1.1 is still hidden. Minus comes between
  // the adding keys so that each of them starts from the collapsed node.
  const Step steps[] = {
      {"Одежда", kKeyGreyMinus, {"  [+] Одежда", "  [ ] Обувь", "  [-] Посуда", "    [ ] Чашки"}},
      {"Одежда",
       kKeyGreyPlus,
       {"  [-] Одежда", "    [+] Куртки", "    [ ] Брюки", "  [ ] Обувь", "  [-] Посуда",
        "    [ ] Чашки"}},
      {"Одежда", kKeyGreyMinus, {"  [+] Одежда", "  [ ] Обувь", "  [-] Посуда", "    [ ] Чашки"}},
      // The leaves alone: the owner between them stays hidden.
      {"Одежда",
       kKeyGreySlash,
       {"  [-] Одежда", "      [ ] Зимние", "    [ ] Брюки", "  [ ] Обувь", "  [-] Посуда",
        "    [ ] Чашки"}},
      {"Одежда", kKeyGreyMinus, {"  [+] Одежда", "  [ ] Обувь", "  [-] Посуда", "    [ ] Чашки"}},
      {"Одежда", kKeyGreyStar, whole},
      // A leaf has nothing to add or remove.
      {"Обувь", kKeyGreyPlus, whole},
      {"Обувь", kKeyGreyMinus, whole},
  };
  for (const Step& s : steps) {
    On(s.on);
    Press({Key(s.key)});
    EXPECT_EQ(Tree(), s.rows) << s.on << " " << std::hex << s.key;
    // Rows appear and vanish under the cursor's node, so the check goes by the record's name and
    // not by a line number.
    EXPECT_EQ(CurrentName(), s.on) << "the cursor stays on its record";
  }
}

// Compares the table's DeleteMode at the moment the changer is ready, for a change and for a
// delete, and once more after both.
TEST_F(CodeBrowserTest, TheTableKnowsItsRecordGoesByTheCodeBrowsersDelete) {
  // The record dialog is replaced by one that accepts at once and the message service by one that
  // drops its text, so DoEditRec runs through without a user.
  ScopedEditRecServices services(tEditRecServices{
      [](dblayer::tData_Changer*, uint16_t, uint16_t) { return tRecDialogEnd::kAccepted; },
      [](const std::string&) {}});
  std::vector<std::pair<uint16_t, uint8_t>> seen;
  // The event comes while the operation is still under way, which is the one point where the
  // delete's mode can be seen: after DoEditRec it is already back at 0.
  testing_support::Hook ready([&](core::tEventCall& call) {
    seen.push_back({static_cast<tEvent_BrwChanger*>(call.Data)->Operation, brw->GetData()->DeleteMode()});
  });
  core::InstallEventHandler(brw, kEvBrwChangerReady, ready.Handler());
  On("Посуда");
  brw->DoEditRec(eoChange, efViewOnly);
  On("Чашки");
  brw->DoEditRec(eoDelete, 0);
  // The hook is a local object while the browser lives until TearDown, so the handler is taken off
  // before the hook goes out of scope.
  core::RemoveEventHandler(brw, kEvBrwChangerReady, ready.Handler());
  EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, uint8_t>>{{eoChange, 0}, {eoDelete, 1}}));
  EXPECT_EQ(brw->GetData()->DeleteMode(), 0) << "only for the delete's duration";
}

TEST_F(CodeBrowserTest, BackspaceShowsTheAncestorAndStopsAtTheTopLevel) {
  On("Одежда");
  // Minus hides all the heirs of Одежда, then the slash adds its leaves. That leaves 6 rows, with
  // Зимние shown but its owner Куртки hidden, which is the state Backspace has to cope with.
  Press({Key(kKeyGreyMinus), Key(kKeyGreySlash)});
  ASSERT_EQ(Tree().size(), 6u);
  On("Зимние");
  Press({Key(kKeyBackSpace)});
  EXPECT_EQ(CurrentName(), "Куртки") << "the cursor goes to the owner, shown now";
  EXPECT_EQ(Tree(), (std::vector<std::string>{"  [-] Одежда", "    [-] Куртки", "      [ ] Зимние",
                                              "    [ ] Брюки", "  [ ] Обувь", "  [-] Посуда",
                                              "    [ ] Чашки"}));
  // A top-level node has no ancestor to go to.
  On("Посуда");
  const std::vector<std::string> before = Tree();
  Press({Key(kKeyBackSpace)});
  EXPECT_EQ(CurrentName(), "Посуда");
  EXPECT_EQ(Tree(), before);
}

// Clicks on and beside the three characters of the first row's picture. Одежда is on the first
// level in every state, so the picture's place holds for the whole sequence.
TEST_F(CodeBrowserTest, TheMouseOnThePictureExpandsAndCollapses) {
  On("Одежда");
  Press({Key(kKeyGreyMinus)});
  brw->GoToLine(3);  // the cursor elsewhere: the click moves it
  // Where the first row's picture is drawn on the screen.
  cellui::tPoint origin;
  brw->MakeGlobal(cellui::tPoint{0, 0}, origin);
  std::string first;
  brw->GetStr(1, first);
  // Points at the sign between the brackets. If the picture is not found, npos turned into int is
  // -1 and the sum is 0, which the next check catches.
  const int picture = int(first.find("[+]")) + 1;
  ASSERT_GT(picture, 0);
  // dx is counted from the sign: -1 and 1 are the brackets, 2 is the first cell that no longer
  // belongs to the picture. Button 1 is the left one.
  struct Click {
    int dx;
    uint8_t buttons;
    std::vector<std::string> rows;
  };
  // As with the keys, each click starts from the rows the one before it left: the left button
  // opens the collapsed node and closes the open one.
  const Click clicks[] = {
      {0,
       1,
       {"  [-] Одежда", "    [+] Куртки", "    [ ] Брюки", "  [ ] Обувь", "  [-] Посуда",
        "    [ ] Чашки"}},
      {1, 1, {"  [+] Одежда", "  [ ] Обувь", "  [-] Посуда", "    [ ] Чашки"}},
      // The middle button adds the leaves, the right one every heir.
      {-1,
       4,
       {"  [-] Одежда", "      [ ] Зимние", "    [ ] Брюки", "  [ ] Обувь", "  [-] Посуда",
        "    [ ] Чашки"}},
      {0,
       2,
       {"  [-] Одежда", "    [-] Куртки", "      [ ] Зимние", "    [ ] Брюки", "  [ ] Обувь",
        "  [-] Посуда", "    [ ] Чашки"}},
      // Two columns away the click is an ordinary one.
      {2,
       1,
       {"  [-] Одежда", "    [-] Куртки", "      [ ] Зимние", "    [ ] Брюки", "  [ ] Обувь",
        "  [-] Посуда", "    [ ] Чашки"}},
  };
  for (const Click& c : clicks) {
    TEvent down =
        cellui::testing_support::Mouse(cellui::evMouseDown, origin.X + picture + c.dx, origin.Y);
    down.Buttons = c.buttons;
    TEvent up =
        cellui::testing_support::Mouse(cellui::evMouseUp, origin.X + picture + c.dx, origin.Y);
    up.Buttons = 0;
    Press({down, up});
    EXPECT_EQ(Tree(), c.rows) << c.dx << " " << int(c.buttons);
    // Holds for the last, ordinary click too: it changes no rows but still puts the cursor on the
    // clicked line.
    EXPECT_EQ(brw->CurrentLine(), 1) << c.dx << " " << int(c.buttons);
  }
}

TEST_F(CodeBrowserTest, TheTreeColumnsWidenAndNarrowWithTheModesAndKeepTheirLeast) {
  const int code_col = brw->GetColByFieldNum(1),
            meaning_col = brw->GetColByFieldNum(brw->MeaningField);
  ASSERT_GT(code_col, 0);
  ASSERT_GT(meaning_col, 0);
  // Taken while the tree is drawn in the meaning column, so this is the code column's bare width,
  // from which the cases below count.
  const int code_width = brw->GetColSize(code_col);
  // The indent takes 2 cells for each of the 3 levels and the picture 4 with its blank: 10 + 6 + 4
  // = 20.
  EXPECT_EQ(brw->GetColSize(meaning_col), kMeaningWidth + 2 * 3 + 4) << "indent and picture";
  struct Case {
    uint8_t indent, picture;
    int code, meaning;
  };
  // The modes change one after another on the same columns, so a share that was added but not
  // taken back would show in the next case. The last case returns to the default modes, which the
  // narrowing below relies on.
  for (const Case& c :
       {Case{0, cpOnMeaning, 0, 4}, Case{0, cpNone, 0, 0}, Case{ciCode, cpOnCode, 6 + 4, 0},
        Case{ciCode | ciMeaning, cpOnMeaning, 6, 6 + 4}, Case{ciMeaning, cpOnMeaning, 0, 6 + 4}}) {
    brw->InitVisibleMode(c.indent, c.picture);
    EXPECT_EQ(brw->GetColSize(code_col), code_width + c.code) << int(c.indent) << int(c.picture);
    EXPECT_EQ(brw->GetColSize(meaning_col), kMeaningWidth + c.meaning)
        << int(c.indent) << int(c.picture);
  }
  // The tree needs twice the code length and the picture: no narrower.
  brw->SetColSize(meaning_col, 10);
  // The limit is 2 * 3 + 4 = 10 and the width has to be above it: 10 is refused and the old 20
  // stays, 11 is taken.
  EXPECT_EQ(brw->GetColSize(meaning_col), kMeaningWidth + 10) << "refused";
  brw->SetColSize(meaning_col, 11);
  EXPECT_EQ(brw->GetColSize(meaning_col), 11);
  // The name gets what the indent and the picture leave, at least one character.
  EXPECT_EQ(Tree()[1], "    [-] Кур");
  // Of the 11 cells a third-level row spends 6 on the indent and 4 on the picture, which leaves 1
  // letter. A second-level row spends 4 + 4 and keeps 3.
  EXPECT_EQ(Tree()[2], "      [ ] З");
  brw->SetColSize(code_col, 1);
  EXPECT_EQ(brw->GetColSize(code_col), 1) << "a column without the tree takes any width";
}

TEST_F(CodeBrowserTest, AFixedRootShowsItsPartAndRecoveryKeepsIt) {
  struct Case {
    uint8_t mode;
    std::vector<std::string> rows;
  };
  const std::vector<uint8_t> clothes = {1, 0, 0};
  // The same root in three modes: its direct heirs, the leaves under it, and the node itself with
  // everything below. Куртки has [+] in the first case because Зимние is not in the shown set.
  for (const Case& c :
       {Case{dblayer::kSubNextLevel, {"    [+] Куртки", "    [ ] Брюки"}},
        Case{dblayer::kSubNonOwners, {"      [ ] Зимние", "    [ ] Брюки"}},
        Case{dblayer::kSubWithSelf,
             {"  [-] Одежда", "    [-] Куртки", "      [ ] Зимние", "    [ ] Брюки"}}}) {
    brw->FixNode(clothes.data(), c.mode);
    EXPECT_EQ(Tree(), c.rows) << int(c.mode);
    // Recovery goes back to the full table, and here full has to mean the part under the fixed
    // root.
    brw->Recovery();
    EXPECT_EQ(Tree(), c.rows) << int(c.mode) << " again";
  }
  // A leaf's heirs: nothing shown, and the tree's keys find nothing to work on.
  const std::vector<uint8_t> shoes = {2, 0, 0};
  brw->FixNode(shoes.data(), dblayer::kSubNextLevel);
  ASSERT_EQ(brw->GetData()->tItemNum(), 0);
  // With no rows there is no node under the cursor; all five keys have to end without reading a
  // record or adding one.
  Press({Key(kKeyGreyPlus), Key(kKeyGreyStar), Key(kKeyGreySlash), Key(kKeyGreyMinus),
         Key(kKeyBackSpace)});
  EXPECT_EQ(brw->GetData()->tItemNum(), 0);
  EXPECT_TRUE(Tree().empty());
  // The fix dialog's answer is applied; the free-table message is not answered meanwhile.
  auto answers_free = [](tCodeBrowser* b) {
    // The question names the table through Extra and is answered by setting MessageId to 0. The
    // name is a local that outlives the dispatch, since the message holds just its address.
    core::tMessage m;
    m.MessageId = kMsgFreeTable;
    std::string name = "TREE";
    m.Extra = &name;
    b->DispatchById(m);
    return m.MessageId == 0;
  };
  EXPECT_TRUE(answers_free(brw)) << "a browser nothing is linked to answers";
  // Starts as true so that the check after the key fails also when the dialog was never called.
  bool asked_free = true;
  // Just the middle callback is given. It asks the free-table question from inside the dialog,
  // then hands back root 3 with its own node, as a user's choice would come.
  ScopedCodeBrowserDialogs dialogs({nullptr,
                                    [&](tCodeBrowser* b, std::vector<uint8_t>& r, uint8_t& mode) {
                                      asked_free = answers_free(b);
                                      r = {3, 0, 0};
                                      mode = dblayer::kSubWithSelf;
                                      return true;
                                    },
                                    nullptr});
  Press({Key(kKeyCtrlA)});
  EXPECT_FALSE(asked_free);
  // The flag that kept the browser from answering must be down again, or it would stay silent for
  // good.
  EXPECT_EQ(brw->CodeFlags & cfFixDialog, 0);
  EXPECT_EQ(Tree(), (std::vector<std::string>{"  [-] Посуда", "    [ ] Чашки"}));
}

TEST_F(CodeBrowserTest, TheLocalMenuOpensWithTheCodifierAndOffersRenumberingOnlyWithTheRight) {
  for (bool right : {true, false}) {
    // Element 3 is the right that decides whether the renumbering item is offered. The menu is
    // built anew for each value.
    project::CurrentItemRights()[3] = right ? 1 : 0;
    // The chain is made for the caller, so the loop at the end of the test disposes of it item by
    // item.
    cellui::TMenuItem* chain = brw->BuildMenuStep(nullptr);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->Name, "Кодификатор");
    EXPECT_EQ(chain->HelpCtx, 536);
    ASSERT_NE(chain->SubMenu, nullptr);
    ASSERT_NE(chain->Next, nullptr);
    EXPECT_TRUE(chain->Next->Name.empty()) << "a separator after the submenu";
    std::vector<std::string> names;
    std::vector<uint16_t> commands;
    for (cellui::TMenuItem* i = chain->SubMenu->Items; i != nullptr; i = i->Next) {
      names.push_back(i->Name);
      commands.push_back(i->Command);
    }
    // The order on the screen is not the order of the command numbers: fixing the tree, 65510,
    // stands first.
    std::vector<std::string> want = {
        "Фиксировать дерево...", "Все наследники",       "Прямые наследники",   "Наследники-листы",
        "Убрать наследников",    "Установить на предка", "Показывать в виде..."};
    std::vector<uint16_t> want_commands = {65510, 65504, 65505, 65506, 65507, 65508, 65509};
    if (right) {
      // With the right, two entries are added at the end: a separator, which has an empty name and
      // command 0, and the renumbering.
      want.insert(want.end(), {"", "Дефрагментировать..."});
      want_commands.insert(want_commands.end(), {0, 65511});
    }
    EXPECT_EQ(names, want) << right;
    EXPECT_EQ(commands, want_commands) << right;
    for (cellui::TMenuItem* i = chain; i != nullptr;) {
      // The link is read before the item is disposed of; afterwards it could not be followed.
      cellui::TMenuItem* next = i->Next;
      cellui::DisposeMenuItem(nullptr, i);
      i = next;
    }
  }
}

TEST_F(CodeBrowserTest, RenumberingAsksFirstAndClosesTheGaps) {
  // A gap: 4 is free, so that 5 becomes 4.
  AddNodes({{{5}, "Мебель"}});
  // The node was added through another table object, so the browser has to read the table again
  // before it shows the eighth row.
  brw->Recovery();
  std::vector<std::string> asked;
  // Captured by reference, so setting it later changes what the same installed callback replies.
  bool answer = false;
  ScopedCodeBrowserDialogs dialogs({nullptr, nullptr, [&](const std::string& q) {
                                      asked.push_back(q);
                                      return answer;
                                    }});
  // Takes the first byte of the code in every row. Rows and records are counted alike here because
  // the whole tree is shown: the four 1s are 1, 1.1, 1.1.1 and 1.2.
  auto codes = [&] {
    std::vector<int> firsts;
    for (int32_t line = 1; line <= brw->Limit.Y; ++line) {
      brw->GetData()->ItemGet(line);
      firsts.push_back(dynamic_cast<dblayer::tCode*>(brw->GetData())->BufferCode()[0]);
    }
    return firsts;
  };
  EXPECT_EQ(codes(), (std::vector<int>{1, 1, 1, 1, 2, 3, 3, 5}));
  TEvent e = cellui::testing_support::Command(cmCodeDefragment);
  brw->HandleEvent(e);
  EXPECT_EQ(asked, std::vector<std::string>{kAskDefragment});
  EXPECT_EQ(codes(), (std::vector<int>{1, 1, 1, 1, 2, 3, 3, 5})) << "refused: nothing renumbered";
  answer = true;
  // The event is made again, since the first one has already been through the handler.
  e = cellui::testing_support::Command(cmCodeDefragment);
  brw->HandleEvent(e);
  // 5 moves down to the free 4. The other codes have no gaps before them and stay.
  EXPECT_EQ(codes(), (std::vector<int>{1, 1, 1, 1, 2, 3, 3, 4}));
  EXPECT_EQ(Tree().back(), "  [ ] Мебель");
}

TEST_F(CodeBrowserTest, TheDialogsShowTheModesAndAnswerTheChoice) {
  struct Case {
    uint8_t indent, picture;
    int toggle;  // the indent box pressed, or -1
    int choose;  // the picture button pressed
    uint8_t want_indent, want_picture;
  };
  // Box 0 stands for the code and box 1 for the meaning. Pressing 0 adds ciCode to ciMeaning,
  // pressing 1 takes ciMeaning away from both, and -1 leaves the boxes alone. The picture button's
  // index is the cp value itself.
  for (const Case& c : {Case{ciMeaning, cpOnMeaning, 0, cpOnCode, ciCode | ciMeaning, cpOnCode},
                        Case{ciCode | ciMeaning, cpNone, 1, cpNone, ciCode, cpNone},
                        Case{0, cpOnCode, -1, cpOnMeaning, 0, cpOnMeaning}}) {
    tCodeOptionsDialog d(c.indent, c.picture);
    EXPECT_EQ(d.Title, "Установки");
    EXPECT_EQ(d.HelpCtx, 986);
    EXPECT_EQ(d.Width, 38);
    EXPECT_EQ(d.Height, 15);
    EXPECT_EQ(d.Indent(), c.indent);
    EXPECT_EQ(d.Picture(), c.picture);
    if (c.toggle >= 0) d.IndentBoxes->Press(c.toggle);
    d.PictureButtons->Press(c.choose);
    EXPECT_EQ(d.Indent(), c.want_indent);
    EXPECT_EQ(d.Picture(), c.want_picture);
  }
  // Fixing: the root preset in its own record, the mode's three boxes.
  tCodeFixDialog fix(brw, {1, 2, 0}, dblayer::kSubNextLevel);
  EXPECT_EQ(fix.Title, "Фиксировать");
  EXPECT_EQ(fix.HelpCtx, 987);
  ASSERT_NE(fix.CodeInput, nullptr);
  EXPECT_EQ(fix.RootCode(), (std::vector<uint8_t>{1, 2, 0}));
  EXPECT_EQ(fix.Mode(), dblayer::kSubNextLevel);
  // The two presses have to end in kSubWithSelf alone: the mode the dialog was opened with does
  // not stay beside it.
  fix.ModeBoxes->Press(2);
  fix.ModeBoxes->Press(1);
  EXPECT_EQ(fix.Mode(), dblayer::kSubWithSelf);
  EXPECT_EQ(brw->Root(), (std::vector<uint8_t>{0, 0, 0})) << "the browser's root is untouched";
  // Sized to its contents: the buttons' right edge plus 2, their bottom plus 1.
  EXPECT_EQ(fix.Width, 37 + 2);
  EXPECT_GE(fix.Height, 10);
  // Without an application nothing is asked and nothing changes.
  const std::vector<std::string> before = Tree();
  // No dialog callbacks are installed here, unlike in the tests above, so both keys have to come
  // back without an answer.
  Press({Key(kKeyCtrlG), Key(kKeyCtrlA)});
  EXPECT_EQ(Tree(), before);
  EXPECT_EQ(brw->PictureMode, cpOnMeaning);
}

// ---- Stored form -----------------------------------------------------------------------------

Bytes StoredBytes(cellui::tView& v) {
  core::tRamStream s(64, 1024);
  v.Store(s);
  Bytes b(size_t(s.GetSize()));
  // Writing leaves the position at the end; without the rewind nothing could be read back.
  s.Seek(0);
  if (!b.empty()) s.ReadRaw(b.data(), b.size());
  return b;
}
// The way back: the bytes become a stream that stands at its start, ready for Load.
std::unique_ptr<core::tRamStream> StreamOf(const Bytes& b) {
  auto s = std::make_unique<core::tRamStream>(64, 1024);
  if (!b.empty()) s->WriteRaw(b.data(), b.size());
  s->Seek(0);
  return s;
}

TEST_F(CodeBrowserTest, TheStoredFormEndsWithABlockOfVersionZeroAndComesBack) {
  const std::vector<uint8_t> clothes = {1, 0, 0};
  // The two modes together give 3, a value easy to tell from the default 4 when the block is read
  // back.
  brw->FixNode(clothes.data(), dblayer::kSubNextLevel | dblayer::kSubNonOwners);
  brw->InitVisibleMode(ciCode | ciMeaning, cpOnCode);
  const Bytes bytes = StoredBytes(*brw);
  // FA, version 0, the length 000C with its low byte first, FB, then the picture, the indent, the
  // fix mode, the root's length and its bytes. The length counts the whole block with its header:
  // 5 + 3 + 1 + 3 = 12.
  const Bytes block = {0xFA, 0x00, 0x0C, 0x00, 0xFB, cpOnCode, ciCode | ciMeaning, 3, 3, 1, 0, 0};
  ASSERT_GT(bytes.size(), block.size());
  EXPECT_EQ(Bytes(bytes.end() - std::ptrdiff_t(block.size()), bytes.end()), block);
  const Bytes base(bytes.begin(), bytes.end() - std::ptrdiff_t(block.size()));
  // Finds the first block header. Load is called on bare objects below, so reading starts there
  // and not at whatever was written ahead of it.
  size_t at = 0;
  while (at + 5 <= bytes.size() && !(bytes[at] == 0xFA && bytes[at + 4] == 0xFB)) ++at;

  struct Case {
    const char* what;
    Bytes tail;  // what follows the selecting browser's form
    uint8_t picture, indent, fix;
    std::vector<uint8_t> root;
  };
  // The tails share one base. In the second the root has 5 bytes against codes of 3: the bytes are
  // read off, the modes are kept and the root stays zero. The last two leave the constructor's
  // defaults.
  const Case cases[] = {
      {"as written", block, cpOnCode, ciCode | ciMeaning, 3, {1, 0, 0}},
      {"a longer root than the codes is passed over",
       {0xFA, 0x00, 0x0E, 0x00, 0xFB, cpOnCode, ciCode, 2, 5, 1, 2, 3, 4, 5},
       cpOnCode,
       ciCode,
       2,
       {0, 0, 0}},
      {"no block: one byte", {0x00}, cpOnMeaning, ciMeaning, 4, {0, 0, 0}},
      {"a later version is passed over",
       {0xFA, 0x01, 0x0A, 0x00, 0xFB, 9, 9, 9, 9, 9},
       cpOnMeaning,
       ciMeaning,
       4,
       {0, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes form = base;
    form.insert(form.end(), c.tail.begin(), c.tail.end());
    // A marker after the form: reading it back proves that Load took exactly its own bytes,
    // neither more nor less.
    form.push_back(0x5A);
    tCodeBrowser loaded;
    auto in = StreamOf(form);
    in->Seek(int32_t(at));
    loaded.Load(*in);
    EXPECT_EQ(in->ReadU8(), 0x5A) << c.what;
    EXPECT_EQ(loaded.PictureMode, c.picture) << c.what;
    EXPECT_EQ(loaded.IndentFlags, c.indent) << c.what;
    EXPECT_EQ(loaded.FixMode, c.fix) << c.what;
    EXPECT_EQ(loaded.Root(), c.root) << c.what;
    EXPECT_EQ(loaded.CodeFlags & cfLoading, 0) << c.what;
  }
  // The loaded browser shows the fixed part again.
  {
    tCodeBrowser loaded;
    auto in = StreamOf(bytes);
    in->Seek(int32_t(at));
    loaded.Load(*in);
    // Load alone does not finish the browser; AfterConstruction and Recovery follow before its
    // rows can be counted.
    loaded.AfterConstruction();
    loaded.Recovery();
    EXPECT_EQ(loaded.GetData()->tItemNum(), brw->GetData()->tItemNum());
    for (int column = 1; column <= brw->ColCount(); ++column)
      EXPECT_EQ(loaded.GetColSize(column), brw->GetColSize(column))
          << "the tree's widths come back";
  }
  // Damaged blocks: a picture mode out of range, a block cut short.
  for (const Bytes& tail : {Bytes{0xFA, 0x00, 0x0C, 0x00, 0xFB, 7, 0, 4, 3, 0, 0, 0},
                            Bytes{0xFA, 0x00, 0x0C, 0x00, 0xFB, 2, 2, 4, 3, 0}}) {
    // The first tail has picture mode 7. The second promises 12 bytes and ends after 10, with the
    // root's last two missing. Both have to raise the stream's error and not yield a half-read
    // browser.
    Bytes form = base;
    form.insert(form.end(), tail.begin(), tail.end());
    tCodeBrowser damaged;
    auto in = StreamOf(form);
    in->Seek(int32_t(at));
    EXPECT_THROW(damaged.Load(*in), core::EStreamException);
  }
  // The object stream knows the class by its number.
  core::tRamStream s(64, 1024);
  // Put writes the object with its class number and Get makes the object from it, so this goes
  // through the registration that a direct Load does not need.
  s.Put(brw);
  s.Seek(0);
  core::Owned<core::tSObject> again(s.Get());
  auto* code = dynamic_cast<tCodeBrowser*>(again.get());
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->Root(), clothes);
}

// A stored tree whose code table the database no longer has is read whole and asks to be left
// out of the desktop it is restored with.
TEST_F(CodeBrowserTest, AStoredTreeOverAVanishedTableAsksToBeLeftOut) {
  const std::vector<uint8_t> clothes = {1, 0, 0};
  brw->FixNode(clothes.data(), dblayer::kSubNextLevel | dblayer::kSubNonOwners);
  core::tRamStream s(64, 1024);
  s.Put(brw);
  // Written after the object to show that a browser whose table is missing still reads its form to
  // the end; what follows it in a desktop would otherwise be misread.
  s.WriteU16(0xBEEF);
  dblayer::TSubSchema* tree = db_->Schema()->FindSubSchemaAddr("TREE");
  // Renaming the table in the schema makes the stored name TREE impossible to find. The name is
  // put back right after the read, because the fixture's own browser still works over that table.
  tree->PutSubSchemaName("GONE");
  s.Seek(0);
  core::Owned<core::tSObject> again(s.Get());
  tree->PutSubSchemaName("TREE");
  auto* code = dynamic_cast<tCodeBrowser*>(again.get());
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(s.ReadU16(), 0xBEEF);
  // Message returns the view that took the event, so the loaded browser names itself as the one to
  // leave out, while the browser with a living table does not answer.
  EXPECT_EQ(cellui::Message(code, dialogs::evInterWindow, dialogs::cmWindowVanished, 0), code);
  EXPECT_EQ(cellui::Message(brw, dialogs::evInterWindow, dialogs::cmWindowVanished, 0), nullptr);
}

TEST_F(CodeBrowserTest, APlainTableGetsThePlainSelectingBrowser) {
  tZnBrowser* made =
      CreateBrowser(tRect{{1, 1}, {40, 8}}, nullptr, nullptr, db_->GetSubTable("PLAIN"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(dynamic_cast<tCodeBrowser*>(made), nullptr);
  EXPECT_NE(dynamic_cast<tZnSBrowser*>(made), nullptr);
  // This browser was never inserted into a window, so the root does not destroy it and the test
  // must.
  cellui::DestroyView(made);
}

}  // namespace
}  // namespace browsers
