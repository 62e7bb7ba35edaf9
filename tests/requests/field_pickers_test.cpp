// The field viewer over MORVINA's description: the tree's lines, link paths and marks, the name
// modes, typing to search, and the pickers run in their pop-up windows on a headless screen.
#include <memory>
#include <string>
#include <vector>

#include "requests/field_pickers.h"
#include "tests/requests/requests_ui_fixture.h"

namespace requests::testing {
namespace {

using cellui::tRect;

// Checks the field tree and its pop-up pickers, by calling the viewer directly, by passing it key
// and mouse events, and by running the pickers under a key script set up beforehand. A line number
// is a position among the lines now visible, so expanding or collapsing a branch shifts those
// below it and the order of such calls matters. A choice comes back as a path with one step per
// table: incoming is the field the table is entered by, outgoing the field it is left by or the
// one chosen, and -1 stands for none. Marked fields come back in a separate list.
constexpr uint16_t kGrayPlus = 0x4E2B, kGrayMinus = 0x4A2D, kDown = 0x5000;

class FieldPickersTest : public RequestsUiTest {
 protected:
  void SetUp() override {
    RequestsUiTest::SetUp();
    seans_ = db_->Schema()->FindSubSchemaAddr("SEANS");
    details_ = db_->Schema()->FindSubSchemaAddr("DETAILS");
    // Only the surname keeps a title.
    dblayer::TSchemaDef* schema = db_->Schema();
    // Titles appear in the line text, so they are cleared to leave bare names. The surname's title
    // is set after the loop, which would otherwise wipe it.
    for (int i = 0; i < schema->GetFieldsNumber(); ++i) schema->FindFieldIndex(i)->PutFieldTitle("");
    schema->FindFieldAddr("Фамилия")->PutFieldTitle("Фамилия лица");
  }
  // A viewer standing alone (no window), 60 columns wide.
  std::unique_ptr<tFieldViewer> Viewer(dblayer::TSubSchema* root, uint32_t options, uint16_t depth = 14,
                                       const tFieldFilters& filters = {}) {
    return std::make_unique<tFieldViewer>(tRect{{0, 0}, {60, 20}}, nullptr, nullptr, root, int16_t(-1), depth,
                                          options, filters, db_);
  }
  // The width 255 is wide enough to leave these lines uncut, so the tests compare whole texts.
  static std::vector<std::string> Lines(tFieldViewer& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.Count(); ++i) out.push_back(v.GetText(int16_t(i), 255));
    return out;
  }
  // A field line has no Table of its own, and OwnTable tells whose field it is, so field 2 of DEPT
  // is not mistaken for field 2 of PERS. Only visible lines are searched: a field in a collapsed
  // branch gives -1.
  static int LineOf(tFieldViewer& v, dblayer::TSubSchema* table, int field) {
    for (int i = 0; i < v.Count(); ++i)
      if (v.Item(i)->Table == nullptr && v.Item(i)->OwnTable() == table && v.Item(i)->Field == field) return i;
    return -1;
  }
  static void Press(tFieldViewer& v, uint16_t key) {
    TEvent e = KeyEv(key);
    v.HandleEvent(e);
  }
  dblayer::TSubSchema* seans_ = nullptr;
  dblayer::TSubSchema* details_ = nullptr;
};

TEST_F(FieldPickersTest, LinesShowMarksLettersClassesAndLinks) {
  auto v = Viewer(pers_, kFvChooseFields | kFvKeyLetters | kFvTableMarks);
  EXPECT_EQ(Lines(*v), (std::vector<std::string>{
                           " [-] T Лица",
                           "     [+] M КодЛица",
                           "         \t Фамилия \"Фамилия лица\"",
                           "     [+] \t КодОтдела",
                           "           ДатаРожд",
                       }))
      << "a field whose class is its name shows no class; without a title no quotes";
  v->ExpandLevel(3);
  EXPECT_EQ(v->GetText(3, 255), "     [-] \t КодОтдела");
  EXPECT_EQ(v->GetText(4, 255), "         [+] T Отделы");
  v->ExpandLevel(1);
  // PCMDS and PERS both use the class; PERS is the field's own table and is left out.
  EXPECT_EQ(v->GetText(2, 255), "         [+] T Команды принтеров");
  // Cut to the width asked.
  EXPECT_EQ(v->GetText(0, 4), " [-]");
}

TEST_F(FieldPickersTest, HiddenRootAndNoExpandColumnShiftLinesLeft) {
  // A first-level field name normally starts after 11 columns. Hiding the root saves one indent of
  // 4 and dropping the "[+] " column saves 4 more, which leaves the 3 spaces expected here.
  auto v = Viewer(dept_, kFvChooseFields | kFvHideRoot | kFvNoExpandColumn | kFvShowTableName, 1);
  EXPECT_EQ(Lines(*v), (std::vector<std::string>{"   КодОтдела, Отделы", "   Название, Отделы"}));
}

TEST_F(FieldPickersTest, TextBodiedTableShowsItsTextField) {
  auto v = Viewer(txt_, kFvChooseFields | kFvTextField | kFvTextChoice);
  ASSERT_EQ(v->Count(), 6);
  EXPECT_EQ(v->GetText(5, 255), "         ! Текст");
  EXPECT_NE(v->Item(5)->Flags & kFiChoosable, 0) << "no type filter: the text may be chosen";
  tFieldFilters typed;
  // Types is a set of bits numbered by field type. With only the long integer bit set, the text
  // line is still listed but can't be chosen.
  typed.Types = 1u << dblayer::ftLongInt;
  auto strict = Viewer(txt_, kFvChooseFields | kFvTextField | kFvTextChoice, 14, typed);
  EXPECT_EQ(strict->Item(5)->Flags & kFiChoosable, 0);
}

TEST_F(FieldPickersTest, PathAtDepthThreeEndsAtTheFocusedField) {
  auto v = Viewer(pers_, kFvChooseFields);
  v->ExpandLevel(3);  // КодОтдела -> Отделы
  v->ExpandLevel(4);  // Отделы -> its fields
  const int title = LineOf(*v, dept_, 2);
  ASSERT_GT(title, 0);
  v->FocusItem(int16_t(title));
  tFieldChoice c = v->GetChoice();
  ASSERT_NE(c.Path, nullptr);
  ASSERT_EQ(c.Path->steps.size(), 2u);
  // PERS starts the path, so nothing leads into it, and it is left by field 3. DEPT is entered by
  // its field 1 and ends the path at field 2, Название.
  EXPECT_EQ(c.Path->steps[0].table, pers_);
  EXPECT_EQ(c.Path->steps[0].incoming, -1);
  EXPECT_EQ(c.Path->steps[0].outgoing, 3);
  EXPECT_EQ(c.Path->steps[1].table, dept_);
  EXPECT_EQ(c.Path->steps[1].incoming, 1);
  EXPECT_EQ(c.Path->steps[1].outgoing, 2);
  EXPECT_EQ(c.Fields, nullptr);
  // A table item ends the path without a field.
  v->FocusItem(4);
  c = v->GetChoice();
  EXPECT_EQ(c.Path->steps[1].outgoing, -1);

  // The same path given back focuses the same line in a fresh tree.
  auto w = Viewer(pers_, kFvChooseFields);
  // Path2 describes just the link from PERS to DEPT; the field to focus is added by hand as the
  // last step's outgoing field.
  dblayer::PTransInfo path = Path2(pers_, 3, dept_, 1);
  path->steps[1].outgoing = 2;
  w->SetChoice(path.get(), nullptr);
  EXPECT_EQ(w->FocusedItem, LineOf(*w, dept_, 2));
  // Название lies two levels below КодОтдела, whose name starts after 11 columns: 11 + 2 * 4 = 19.
  EXPECT_EQ(w->GetText(w->FocusedItem, 255), std::string(19, ' ') + "Название");
  EXPECT_EQ(w->Mode(), 0);
}

TEST_F(FieldPickersTest, LooseNameModeLinksByTypeAndLength) {
  auto v = Viewer(pers_, kFvChooseFields);
  EXPECT_EQ(v->GetText(4, 255), "           ДатаРожд") << "no table shares the date's class";
  EXPECT_EQ(v->StatusLineID, kStrictNamesStatus);
  Press(*v, 0x260C);  // Ctrl+L
  EXPECT_EQ(v->Mode(), 1);
  EXPECT_EQ(v->StatusLineID, kLooseNamesStatus);
  // The status line of each mode offers the other.
  for (const auto& [id, text] : {std::pair{kStrictNamesStatus, "~Ctrl+L~ Разрешить несовпадение имён"},
                                 std::pair{kLooseNamesStatus, "~Ctrl+L~ Запретить несовпадение имён"}}) {
    // Status keys are requested through the application's event list, and the answer arrives as a
    // linked list in keys.Items. The texts are copied out before DisposeStatusKeys frees that
    // list.
    cellui::tEvent_StatusKeys keys{id, nullptr};
    core::SendEvent(core::GetAppEventList(), cellui::kEvCreateStatusKeys, &keys);
    std::vector<std::string> texts;
    for (cellui::TStatusItem* i = keys.Items; i != nullptr; i = i->Next) texts.push_back(i->Text);
    cellui::DisposeStatusKeys(keys.Items);
    ASSERT_EQ(texts.size(), 4u) << id;
    EXPECT_EQ(texts[3], text);
    EXPECT_EQ(texts[1], "~Enter~ Выбрать");
  }
  ASSERT_EQ(v->GetText(4, 255), "     [+]   ДатаРожд");
  v->ExpandLevel(4);
  EXPECT_EQ(Lines(*v).size(), 5u + 3u) << "ДатаВхода, ДатаВыхода of SEANS and ДатаРаботы of DETAILS";
  // A path that needs the loose mode switches a strict viewer to it.
  auto w = Viewer(pers_, kFvChooseFields);
  // ДатаРожд and the second field of DETAILS have different names, so the line this path ends at
  // exists only in the loose mode.
  dblayer::PTransInfo path = Path2(pers_, 4, details_, 2);
  w->SetChoice(path.get(), nullptr);
  EXPECT_EQ(w->Mode(), 1);
  // On a line that stands for a table, Table is set and Field is the field by which the table is
  // entered, here field 2 of DETAILS.
  const tFieldItem* at = w->Item(w->FocusedItem);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->Table, details_);
  EXPECT_EQ(at->Field, 2);
}

TEST_F(FieldPickersTest, MarksStayAmongOneParentsChildren) {
  auto v = Viewer(pers_, kFvMarkSeveral);
  v->ExpandLevel(3);  // Отделы under КодОтдела
  v->ExpandLevel(4);
  const int title = LineOf(*v, dept_, 2);
  EXPECT_TRUE(v->MarkItem(2));
  EXPECT_TRUE(v->MarkItem(1));
  EXPECT_FALSE(v->MarkItem(title)) << "a field of another table than the first mark's";
  EXPECT_EQ(v->GetText(1, 255)[4], char(251));
  tFieldChoice c = v->GetChoice();
  ASSERT_NE(c.Fields, nullptr);
  EXPECT_EQ(c.Fields->fields, (std::vector<int16_t>{1, 2})) << "in list order";
  EXPECT_EQ(c.Path->steps.size(), 1u);
  EXPECT_EQ(c.Path->steps[0].outgoing, -1);
  EXPECT_EQ(v->FocusedItem, 1) << "the first marked item is focused";
  // Unmarking both frees the parent: the other table's field can be marked now.
  EXPECT_TRUE(v->MarkItem(1));
  EXPECT_TRUE(v->MarkItem(2));
  EXPECT_TRUE(v->MarkItem(title));
  // Collapsing the branch that holds it forgets every mark.
  v->CollapseBranch(3);
  // The only mark was on a field of DEPT inside the collapsed branch. With it forgotten, a field
  // of PERS can be the first mark again.
  EXPECT_TRUE(v->MarkItem(1));
  c = v->GetChoice();
  EXPECT_EQ(c.Fields->fields, (std::vector<int16_t>{1}));
  // Nothing marked: neither a path nor a list.
  EXPECT_TRUE(v->MarkItem(1));
  c = v->GetChoice();
  EXPECT_EQ(c.Path, nullptr);
  EXPECT_EQ(c.Fields, nullptr);
}

TEST_F(FieldPickersTest, SetChoiceMarksTheListedFields) {
  auto v = Viewer(pers_, kFvMarkSeveral);
  dblayer::PTransInfo path = Path2(pers_, 3, dept_, 1);
  dblayer::PFieldList fields = dblayer::NewFieldList(dept_, 0);
  // The list is given as {2, 1} but is read back as {1, 2}, because marks keep no order of their
  // own. The last table of the path decides whose fields are marked.
  fields->fields = {2, 1};
  v->SetChoice(path.get(), fields.get());
  tFieldChoice c = v->GetChoice();
  ASSERT_NE(c.Fields, nullptr);
  EXPECT_EQ(c.Fields->fields, (std::vector<int16_t>{1, 2}));
  EXPECT_EQ(c.Path->steps.back().table, dept_);
}

TEST_F(FieldPickersTest, TypingSearchesAmongSiblings) {
  auto v = Viewer(pers_, kFvChooseFields | kFvTypeSearch);
  // Siblings in name order with typing: ДатаРожд, КодЛица, КодОтдела, Фамилия.
  EXPECT_EQ(v->Item(1)->Name, "ДатаРожд");
  v->FocusItem(1);
  // The letters add up to one prefix: "Код" would fit КодЛица too, and the fourth letter settles
  // on КодОтдела, with case ignored. The cast through uint8_t keeps a letter above 127 from being
  // widened with its sign into another key code.
  for (char c : std::string("Кодо")) Press(*v, uint16_t(uint8_t(c)));
  EXPECT_EQ(v->Item(v->FocusedItem)->Name, "КодОтдела");
  EXPECT_EQ(v->SearchLength(), 4);
  // A letter that leads to no match is not added to the prefix, so the length stays 4 and the
  // search can go on from there.
  Press(*v, uint16_t(uint8_t('z')));
  EXPECT_EQ(v->Item(v->FocusedItem)->Name, "КодОтдела") << "no match keeps the focus";
  EXPECT_EQ(v->SearchLength(), 4);
  // Backspace shortens the prefix by one letter, while moving the focus drops it whole.
  Press(*v, cellui::kbBack);
  EXPECT_EQ(v->SearchLength(), 3);
  Press(*v, kDown);
  EXPECT_EQ(v->SearchLength(), 0);
}

TEST_F(FieldPickersTest, GrayKeysExpandAndCollapse) {
  auto v = Viewer(pers_, kFvChooseFields);
  // The gray keys act on the focused line. КодОтдела has one linked table here, so opening it
  // takes the list from 5 lines to 6.
  v->FocusItem(3);
  Press(*v, kGrayPlus);
  EXPECT_EQ(v->Count(), 6);
  Press(*v, kGrayMinus);
  EXPECT_EQ(v->Count(), 5);
  // A terminal may send them as the plain characters.
  Press(*v, uint16_t('+'));
  EXPECT_EQ(v->Count(), 6);
  Press(*v, uint16_t('-'));
  EXPECT_EQ(v->Count(), 5);
}

TEST_F(FieldPickersTest, ClicksExpandCollapseAndMarkByTheCharacter) {
  auto v = Viewer(pers_, kFvMarkSeveral);
  // The viewer stands on the desktop so that its coordinates can be turned into screen ones. It
  // still belongs to `v`, so it is removed again before the end of the test destroys it.
  cellui::Desktop()->tInsert(v.get());
  // Takes a column and line of the viewer and converts them, because a mouse event carries screen
  // coordinates.
  auto click = [&](int x, int line) {
    cellui::tPoint at;
    v->MakeGlobal(cellui::tPoint{int16_t(x), int16_t(line)}, at);
    TEvent e = cellui::testing_support::MouseEv(cellui::evMouseDown, at.X, at.Y);
    v->HandleEvent(e);
  };
  // A first-level line has "[+]" in columns 5 to 7 and its name from column 11. Column 6 therefore
  // hits the sign, and column 12 below hits the name.
  click(6, 3);  // the "+" of КодОтдела
  EXPECT_EQ(v->Count(), 6);
  click(12, 1);  // the name of КодЛица: focused and marked
  EXPECT_EQ(v->FocusedItem, 1);
  EXPECT_NE(v->Item(1)->Flags & kFiMarked, 0);
  click(6, 3);  // the "-"
  EXPECT_EQ(v->Count(), 5);
  cellui::Desktop()->RemoveView(v.get());
}

TEST_F(FieldPickersTest, SecretFieldsAndHighLevelTablesAreNotOffered) {
  tPickerAccess access;
  // Field 2 of PERS is Фамилия, which is why it is missing from the lines expected below.
  access.IsSecretField = [](dblayer::TSubSchema* table, int field) {
    return table->GetSubSchemaName() == "PERS" && field == 2;
  };
  access.SessionLevel = [] { return uint8_t(5); };
  tPickerAccessInstaller installed(access);
  dept_->PutSubSchemaAccessLevel(7);
  auto v = Viewer(pers_, kFvChooseFields);
  // PCMDS' level 0 is below the session's: nothing links to КодЛица; DEPT's 7 is offered.
  EXPECT_EQ(Lines(*v), (std::vector<std::string>{" [-] Лица", "           КодЛица", "     [+]   КодОтдела",
                                                 "           ДатаРожд"}));
  v->ExpandLevel(1);
  // КодЛица has no link left to show, so expanding it adds nothing and the four lines remain.
  EXPECT_EQ(v->Count(), 4);
  dept_->PutSubSchemaAccessLevel(0);
}

TEST_F(FieldPickersTest, PopupFromTheLowerHalfOpensAbove) {
  tRect desk;
  cellui::Desktop()->GetExtent(desk);
  struct Case {
    tRect element;
    tRect expected;
  };
  // Expected bounds follow from the desktop's size. The window opens one column right of the
  // element's left edge, just under it, and is half the desktop wide. An element near the bottom
  // gets its window above, ending at the element's top row. With a width of 80, an element at
  // column 70 would need columns 71 to 111, so the window is moved left to 40 to 80. The 79-column
  // element gets three quarters, 60 columns from column 1.
  const int16_t w = desk.B.X, h = desk.B.Y;
  for (const Case& c : {
           Case{tRect{{10, 3}, {20, 4}}, tRect{{11, 4}, {int16_t(11 + w / 2), h}}},
           Case{tRect{{10, int16_t(h - 3)}, {20, int16_t(h - 2)}}, tRect{{11, 2}, {int16_t(11 + w / 2), int16_t(h - 3)}}},
           Case{tRect{{70, 3}, {78, 4}}, tRect{{int16_t(w - w / 2), 4}, {w, h}}},
           Case{tRect{{0, 3}, {79, 4}}, tRect{{1, 4}, {int16_t(1 + w * 3 / 4), h}}},
       }) {
    cellui::tListWindow* win = MakeSelWin(c.element);
    tRect r;
    win->GetBounds(r);
    EXPECT_EQ(r.A.X, c.expected.A.X);
    EXPECT_EQ(r.A.Y, c.expected.A.Y);
    EXPECT_EQ(r.B.X, c.expected.B.X);
    EXPECT_EQ(r.B.Y, c.expected.B.Y);
    cellui::DestroyView(win);
  }
}

TEST_F(FieldPickersTest, OwnFieldPickerFocusesTheFirstFieldWithoutACurrentOne) {
  const tRect at{{5, 2}, {20, 3}};
  Script({KeyEv(cellui::kbEnter)});
  EXPECT_EQ(SelectOwnFieldFrom(pers_, 0, at, {}), 4) << "in name order ДатаРожд (field 4) comes first";
  // The current field 1, КодЛица, has the focus at the start, so one Down reaches the next name,
  // КодОтдела, which is field 3. Cancelling gives -1, as 0 in the call already means that there is
  // no current field.
  Script({KeyEv(kDown), KeyEv(cellui::kbEnter)});
  EXPECT_EQ(SelectOwnFieldFrom(pers_, 1, at, {}), 3);
  Script({KeyEv(cellui::kbEsc)});
  EXPECT_EQ(SelectOwnFieldFrom(pers_, 2, at, {}), -1);
}

TEST_F(FieldPickersTest, FieldPickerReturnsThePathToTheChosenField) {
  const tRect at{{5, 2}, {20, 3}};
  // Hidden root; lines in name order: ДатаРожд, КодЛица, КодОтдела, Фамилия.
  // КодОтдела links to its own table too (Лица, first by name), then to Отделы.
  Script({KeyEv(kDown), KeyEv(kDown), KeyEv(kGrayPlus), KeyEv(kDown), KeyEv(kDown), KeyEv(kGrayPlus),
          KeyEv(kDown), KeyEv(kDown), KeyEv(cellui::kbEnter)});
  // Two Downs reach КодОтдела and plus opens it. Two more pass Лица and stop at Отделы, plus opens
  // that, and the last two pass its КодОтдела to Название, field 2. Any extra line in between
  // would shift the choice.
  dblayer::PTransInfo path = SelectFieldFrom(pers_, 0, at, {}, nullptr);
  ASSERT_NE(path, nullptr);
  ASSERT_EQ(path->steps.size(), 2u);
  EXPECT_EQ(path->steps[0].outgoing, 3);
  EXPECT_EQ(path->steps[1].table, dept_);
  EXPECT_EQ(path->steps[1].outgoing, 2);
  Script({KeyEv(kDown), KeyEv(cellui::kbEsc)});
  EXPECT_EQ(SelectFieldFrom(pers_, 0, at, {}, nullptr), nullptr);
}

TEST_F(FieldPickersTest, TablePickerListsTablesAndKeepsTheCurrentPath) {
  const tRect at{{5, 2}, {20, 3}};
  // Without a root every offered table is a top line, in name order; the second is chosen.
  Script({KeyEv(kDown), KeyEv(cellui::kbEnter)});
  dblayer::PTransInfo path = SelectTableFrom(nullptr, at, 0, nullptr, db_);
  ASSERT_NE(path, nullptr);
  // A table chosen from the top level starts its own path, so there is one step and no link.
  ASSERT_EQ(path->steps.size(), 1u);
  EXPECT_EQ(std::string(path->steps[0].table->GetSubSchemaTitle()), "Команды принтеров");
  // Accepting at once returns the path given.
  dblayer::PTransInfo current = Path2(pers_, 3, dept_, 1);
  Script({KeyEv(cellui::kbEnter)});
  path = SelectTableFrom(pers_, at, 0, current.get(), db_);
  ASSERT_NE(path, nullptr);
  ASSERT_EQ(path->steps.size(), 2u);
  EXPECT_EQ(path->steps[1].table, dept_);
  EXPECT_EQ(path->steps[1].incoming, 1);
  EXPECT_EQ(path->steps[1].outgoing, -1);
}

}  // namespace
}  // namespace requests::testing

namespace requests::testing {
namespace {

class FieldListPickerTest : public RequestsUiTest {};

TEST_F(FieldListPickerTest, MarkedFieldsThroughALinkReplaceThePathAndList) {
  dblayer::PTransInfo path = Path1(pers_);
  dblayer::PFieldList fields;
  // КодОтдела -> Отделы, its two fields marked (Space), accepted.
  Script({KeyEv(0x5000), KeyEv(0x5000), KeyEv(0x5000), KeyEv(0x4E2B), KeyEv(0x5000), KeyEv(0x4E2B),
          KeyEv(0x5000), KeyEv(cellui::kbSpace), KeyEv(0x5000), KeyEv(cellui::kbSpace), KeyEv(cellui::kbEnter)});
  // Both `path` and `fields` are read and replaced by the call. The root line is shown here, so it
  // takes three Downs to reach КодОтдела; plus, Down and plus then open Отделы, and each Space
  // marks one of its two fields.
  ASSERT_TRUE(SelectFTFrom(path, fields, nullptr, cellui::tRect{{5, 2}, {20, 3}}, kFvMarkSeveral, {}));
  ASSERT_NE(path, nullptr);
  ASSERT_EQ(path->steps.size(), 2u);
  EXPECT_EQ(path->steps[1].table, dept_);
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(fields->fields, (std::vector<int16_t>{1, 2}));
  // Cancelled: both stay as they were.
  Script({KeyEv(cellui::kbEsc)});
  EXPECT_FALSE(SelectFTFrom(path, fields, nullptr, cellui::tRect{{5, 2}, {20, 3}}, kFvMarkSeveral, {}));
  EXPECT_EQ(path->steps.size(), 2u);
  EXPECT_EQ(fields->fields, (std::vector<int16_t>{1, 2}));
}

}  // namespace
}  // namespace requests::testing

namespace requests::testing {
namespace {

class OwnFieldViewerTest : public RequestsUiTest {};

TEST_F(OwnFieldViewerTest, MarksWithDirectionAndOrder) {
  tFieldFilters filters;
  filters.Types = 1u << dblayer::ftLongInt;
  tOwnFieldViewer v(cellui::tRect{{0, 0}, {40, 10}}, nullptr, nullptr, pers_, kOfDirected | kOfKeyLetters, filters);
  ASSERT_EQ(v.Count(), 2) << "КодЛица and КодОтдела are the long integers";
  EXPECT_EQ(v.GetText(0, 255), "     M КодЛица \"КодЛица\"");
  EXPECT_EQ(v.GetChoice(), nullptr);
  v.CycleMark(1);
  v.CycleMark(0);
  v.CycleMark(0);
  EXPECT_EQ(v.GetText(0, 255)[0], char(25));
  EXPECT_EQ(v.GetChoice()->fields, (std::vector<int16_t>{-1, 3}));
  v.CycleMark(0);
  EXPECT_EQ(v.GetChoice()->fields, (std::vector<int16_t>{3}));
  // Shift+Down moves the focused field; the focus follows it.
  TEvent e = KeyEv(cellui::kbDown, cellui::kbShift);
  v.FocusItem(0);
  v.HandleEvent(e);
  EXPECT_EQ(v.FocusedItem, 1);
  EXPECT_EQ(v.Item(1)->Field, 1);
}

TEST_F(OwnFieldViewerTest, SetChoiceMarksAndOrders) {
  tOwnFieldViewer v(cellui::tRect{{0, 0}, {40, 10}}, nullptr, nullptr, pers_, kOfDirected | kOfEmbedded, {});
  dblayer::PFieldList list = dblayer::NewFieldList(pers_, 0);
  // Listed fields move to the top in the list's own order: field 4 comes first, then field 2,
  // whose minus is its direction. The viewer's order is therefore part of the choice, unlike in
  // the tree.
  list->fields = {4, -2};
  v.SetChoice(list.get());
  EXPECT_EQ(v.Item(0)->Field, 4);
  EXPECT_EQ(v.Item(1)->Field, 2);
  EXPECT_EQ(v.GetChoice()->fields, (std::vector<int16_t>{4, -2}));
}

}  // namespace
}  // namespace requests::testing
