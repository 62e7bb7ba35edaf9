// The report field dialog on a headless screen: its choices made with keys in the real
// drop-downs, its checks, and the field object it puts in place.
#include "reportwriter/field_dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "project/request_params.h"
#include "reportwriter/rwf_file.h"
#include "tests/reportwriter/reportwriter_fixture.h"
#include "tests/reportwriter/rw_ui_fixture.h"

namespace reportwriter::testing {
namespace {

using cellui::TEvent;
using cellui::tView;
using cellui::testing_support::KeyEv;

TEvent Key(uint16_t code) { return KeyEv(code); }
std::vector<TEvent> Keys(std::initializer_list<uint16_t> codes) {
  std::vector<TEvent> out;
  for (uint16_t c : codes) out.push_back(KeyEv(c));
  return out;
}
// Opens a drop-down list and goes to item `index` (its Enter follows).
std::vector<TEvent> ListTo(int index) {
  // Down opens the list, 16 Ups bring it to the first item wherever it stood, and `index` more
  // Downs reach the wanted one. For index 2 that makes 1 + 16 + 2 + 1 = 20 events. A list with
  // more than 17 items would need more Ups.
  std::vector<TEvent> out = {Key(cellui::kbDown)};
  for (int i = 0; i < 16; ++i) out.push_back(Key(cellui::kbUp));
  for (int i = 0; i < index; ++i) out.push_back(Key(cellui::kbDown));
  out.push_back(Key(cellui::kbEnter));
  return out;
}
std::vector<TEvent> Typed(const std::string& text) { return test_support::Typed(text); }
std::vector<TEvent> Cleared(const std::vector<TEvent>& then) {
  // End puts the caret behind the text so that the 30 Backspaces remove it from the right. Texts
  // longer than 30 characters would keep their beginning.
  std::vector<TEvent> out = {Key(cellui::kbEnd)};
  for (int i = 0; i < 30; ++i) out.push_back(Key(cellui::kbBack));
  out.insert(out.end(), then.begin(), then.end());
  return out;
}

// The field dialog running on the desktop; none when it is not there.
tFlFrmFldDlg* OpenDialog() {
  // All views of the desktop are searched, because a drop-down list or a message box may be in
  // front of the dialog. Probes test the result for null before using it.
  for (tView* v = cellui::Desktop()->First(); v != nullptr; v = v->NextView())
    if (auto* d = dynamic_cast<tFlFrmFldDlg*>(v)) return d;
  return nullptr;
}
// Choosing an item closes its list, so the tests read a list still open after Enter as a refused
// choice.
bool DropDownOpen() { return dynamic_cast<cellui::tDropWindow*>(cellui::Desktop()->Current) != nullptr; }
bool Shown(const tView* v) { return v->GetState(cellui::sfVisible) && !v->GetState(cellui::sfDisabled); }

class FieldDialogTest : public ReportWriterTest {
 protected:
  void SetUp() override {
    ReportWriterTest::SetUp();
    headless_ = std::make_unique<test_support::HeadlessApp>();
    form_ = TreeForm();
    line_ = AddLine(*form_);
    first_ = Add<tRFStr>(line_, "Первое");
    first_->Text = "текст";
    first_->Width = 12;
    part_ = Add<tRFPartValue>(line_, "Часть");
    part_->SetSrcField(first_);
    value_ = Add<tRFValue>(line_, "");
    value_->SetSrcNode(pers_node_);
    value_->DBField = "Фамилия";
    other_ = AddLine(*form_);
    Add<tRFNull>(other_, "");
    Add<tRFNull>(other_, "Второе");
  }
  void TearDown() override {
    // The form goes before the headless application, the reverse of the order in which SetUp made
    // them.
    form_.reset();
    headless_.reset();
    ReportWriterTest::TearDown();
  }

  // Runs `run` while each list of events is put at a rest of the program; `probe` sees the
  // dialog at each rest first (the rest's number from 0).
  template <class F>
  void Run(std::vector<std::vector<TEvent>> steps, F run,
           std::function<void(int, tFlFrmFldDlg*)> probe = nullptr) {
    screens.clear();
    int rest = 0;
    test_support::ScreenScript script(headless_->app(), raw_);
    // At rest n the probe sees the result of steps 0 to n-1 and can move the focus before step n
    // is sent. The screen is recorded after the probe, so screens[n] belongs to rest n.
    script.Run(std::move(steps), [&] {
      if (probe) probe(rest, OpenDialog());
      screens.push_back(GlyphScreen());
      ++rest;
    });
    // The call returns when its dialog has ended, and the script delivers the steps meanwhile. A
    // test that wants to see the outcome of its last keys adds an empty step, which gives one more
    // rest.
    run();
    script.Stop();
  }
  bool ScreenHas(const std::string& text) const {
    // All recorded rests are searched, since a message box is usually closed again before the run
    // ends.
    for (const std::string& s : screens)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  static void CheckGolden(const std::string& screen, const std::string& name) { CheckGoldenScreen(screen, name); }

  core::Owned<tFSCol> form_;
  tFFStr* line_ = nullptr;
  tFFStr* other_ = nullptr;
  tRFStr* first_ = nullptr;
  tRFPartValue* part_ = nullptr;
  tRFValue* value_ = nullptr;
  std::vector<std::string> screens;

 private:
  std::unique_ptr<test_support::HeadlessApp> headless_;
  std::vector<std::string> raw_;
};

TEST_F(FieldDialogTest, TheTypeListRefusesWhatTheFormCannotFeed) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    // Bit n stands for the type with list index n, so the loop below tests it with a shift.
    uint32_t refused;  // bits of the types refused
    // Also picks the form of the case: true means the fixture's form, false the one that has only
    // a root node.
    bool no_data_box;
  };
  core::Owned<tFSCol> root_only(new tFSCol(nullptr));
  tFFStr* root_line = AddLine(*root_only);
  Add<tRFStr>(root_line, "Имя")->Text = "x";
  AddLine(*root_only);
  // Puts an empty procedure in place of the request layer's parameters for the length of the test.
  // Otherwise those could still feed a parameter field after the form's own were taken away.
  const project::ScopedGParamProc no_globals(project::tGParamProc{});
  const Case cases[] = {
      {"only the root node", [&] {}, 1u << kFtShName | 1u << kFtFlName | 1u << kFtValue | 1u << kFtTotal | 1u << kFtNumber,
       false},
      {"no parameters, no other named field", [&] {
         // This changes the fixture's form for good, so the case that needs it comes last.
         form_->Nodes()->SetParams(nullptr);
         first_->Name.clear();
         other_->Field(1)->Name.clear();
       },
       1u << kFtParam | 1u << kFtPartValue, true},
  };
  for (const Case& c : cases) {
    c.prepare();
    tFSCol& form = c.no_data_box ? *form_ : *root_only;
    const int line = c.no_data_box ? 1 : 1;
    for (int type = 0; type < kFieldTypes; ++type) {
      struct {
        int kind = -1;
        bool refused = false;
      } seen;
      bool box_shown = false;
      // The empty second step gives a rest after the choice. With no further keys the dialog ends
      // cancelled, which is why the field counts after the loops are unchanged.
      Run({ListTo(type), {}}, [&] { AddFFEl(form, line, 0); },
          [&](int rest, tFlFrmFldDlg* d) {
            if (d == nullptr) return;
            // The box is looked at before a type is chosen, so its visibility depends on the form
            // alone.
            if (rest == 0) box_shown = Shown(d->NoDataBox);
            if (rest == 1) {
              seen.kind = d->FieldKind();
              seen.refused = DropDownOpen();
            }
          });
      const bool refused = (c.refused >> type & 1) != 0;
      EXPECT_EQ(seen.refused, refused) << c.what << ", type " << type;
      // A refused choice leaves the dialog at the type it opened with, kFtNull; an accepted one
      // takes over the index from the list.
      EXPECT_EQ(seen.kind, refused ? kFtNull : type) << c.what << ", type " << type;
      EXPECT_EQ(box_shown, c.no_data_box) << c.what;
    }
  }
  // Nothing was added by the cancelled dialogs.
  EXPECT_EQ(form_->Line(1)->Count(), 2);
  EXPECT_EQ(root_only->Line(1)->Count(), 0);
}

TEST_F(FieldDialogTest, ANewStringFieldIsPutAtItsPlace) {
  // Type "Строка", the name and the text typed, Enter accepts.
  auto focus = [](int rest, tFlFrmFldDlg* d) {
    // The name and text inputs are selected by the probe, not reached with Tab, so the test does
    // not depend on the tab order. The text input is selected after the type has been chosen.
    if (d == nullptr) return;
    if (rest == 1) d->NameInput->Select();
    if (rest == 2) d->TextInput->Select();
  };
  bool accepted = false;
  Run({ListTo(kFtStr), Typed("Новое"), Typed("  с пробелами "), {Key(cellui::kbEnter)}},
      [&] { accepted = AddFFEl(*form_, 0, 1); }, focus);
  ASSERT_TRUE(accepted);
  // Inserted at place 1, the new field leaves the first one at 0 and moves the part from 1 to 2;
  // three fields become four.
  ASSERT_EQ(line_->Count(), 4);
  auto* added = dynamic_cast<tRFStr*>(line_->Field(1));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->Name, "Новое");
  // The blanks at both ends belong to the text and must not be trimmed.
  EXPECT_EQ(added->Text, "  с пробелами ");
  EXPECT_EQ(added->Width, 10);
  EXPECT_EQ(added->Font.Flags, kFontKeep);
  EXPECT_EQ(added->OwnStr(), line_);
  EXPECT_EQ(line_->Field(0), first_);
  EXPECT_EQ(line_->Field(2), part_);
}

TEST_F(FieldDialogTest, ANameAnotherFieldCarriesIsRefusedAndTheDialogRunsAgain) {
  struct Case {
    const char* what;
    std::string name;
    bool taken;
  };
  const Case cases[] = {
      {"another field's name in another line, other case", "второе", true},
      {"another field's name in the same line", "Часть", true},
      {"its own name", "Первое", false},
      {"no name", "", false},
  };
  for (const Case& c : cases) {
    const std::string before = FormFileImage(*form_);
    bool accepted = false;
    std::vector<std::vector<TEvent>> steps = {Cleared(Typed(c.name)), {Key(cellui::kbEnter)}};
    // A refused name needs two more rests: rest 2 is the message box, closed with Enter, and rest
    // 3 is the dialog once more, where the input is checked. The empty step then lets it end
    // cancelled.
    if (c.taken) steps.insert(steps.end(), {{Key(cellui::kbEnter)}, {}});  // the message box, the dialog again
    int rests_with_dialog = 0;
    Run(steps, [&] { accepted = EditFFEl(*form_, 0, 0, false); },
        [&](int rest, tFlFrmFldDlg* d) {
          if (d == nullptr) return;
          if (rest == 0) d->NameInput->Select();
          if (rest == 3) {
            // Counted so that the check of the kept input cannot be skipped unnoticed: had the
            // dialog not come back, the count would stay 0.
            ++rests_with_dialog;
            EXPECT_EQ(d->NameInput->Data, c.name) << c.what << ": the user's input is kept";
          }
        });
    EXPECT_EQ(accepted, !c.taken) << c.what;
    EXPECT_EQ(ScreenHas(core::OemToUtf8(kMsgDuplicateFieldName)), c.taken) << c.what;
    if (c.taken) {
      EXPECT_EQ(rests_with_dialog, 1) << c.what;
      EXPECT_EQ(FormFileImage(*form_), before) << c.what;
    } else {
      EXPECT_EQ(line_->Field(0)->Name, c.name) << c.what;
    }
    // The field's object was replaced; the part cut from it follows it.
    first_ = dynamic_cast<tRFStr*>(line_->Field(0));
    ASSERT_NE(first_, nullptr);
    // The name is put back so that the next case starts with "Первое" whatever the last one
    // entered. The pointer is renewed above it because an accepted edit leaves a new object in
    // that place.
    first_->Name = "Первое";
  }
  // Two fields without names.
  line_->Field(2)->Name.clear();
  EXPECT_TRUE(line_->Field(2)->Name.empty());
  // Field 0 of the other line has no name either, and now field 2 of the first line has none.
  // Accepting the empty name shows that missing names do not count as duplicates.
  Run({Cleared({}), {Key(cellui::kbEnter)}}, [&] { EXPECT_TRUE(EditFFEl(*form_, 1, 0, false)); },
      [&](int rest, tFlFrmFldDlg* d) {
        if (d != nullptr && rest == 0) d->NameInput->Select();
      });
}

TEST_F(FieldDialogTest, APartFollowsItsSourceThroughAChangeAndARename) {
  // The source becomes a formula named anew: the part keeps it (the old object is gone).
  bool accepted = false;
  // The type is changed first and the name cleared and typed at the next rest. Both changes are
  // accepted together, so the part has to follow a new object and a new name at once.
  Run({ListTo(kFtCalc), Cleared(Typed("Новое")), {Key(cellui::kbEnter)}},
      [&] { accepted = EditFFEl(*form_, 0, 0, false); },
      [&](int rest, tFlFrmFldDlg* d) {
        if (d != nullptr && rest == 1) d->NameInput->Select();
      });
  ASSERT_TRUE(accepted);
  auto* calc = dynamic_cast<tRFCalc*>(line_->Field(0));
  ASSERT_NE(calc, nullptr);
  // The formula takes over the text the string field had; only the type and the name were entered
  // anew.
  EXPECT_EQ(calc->Text, "текст");
  EXPECT_EQ(calc->Name, "Новое");
  ASSERT_EQ(line_->Count(), 3);
  auto* part = dynamic_cast<tRFPartValue*>(line_->Field(1));
  ASSERT_NE(part, nullptr);
  // The link is compared by object, not by name: the part must point to the field that now stands
  // in the first place.
  EXPECT_EQ(part->SrcField(), calc);
  // A formula is managed by the root at every record.
  EXPECT_EQ(calc->ManNode(), form_->Nodes()->Node(0));
  EXPECT_EQ(calc->ManKind, kManOnRecChange);
}

TEST_F(FieldDialogTest, ACancelledOrReadOnlyDialogLeavesTheFormAsItWas) {
  const std::string before = FormFileImage(*form_);
  struct Case {
    const char* what;
    bool read_only;
    std::vector<std::vector<TEvent>> steps;
  };
  const Case cases[] = {
      {"type and name changed, then Esc", false, {ListTo(kFtCalc), Cleared(Typed("Другое")), {Key(cellui::kbEsc)}}},
      {"read-only, Enter", true, {{Key(cellui::kbEnter)}}},
  };
  for (const Case& c : cases) {
    // Starts as true so that only a refusal coming back from the dialog can satisfy the check
    // below.
    bool accepted = true;
    Run(c.steps, [&] { accepted = EditFFEl(*form_, 0, 0, c.read_only); },
        [&](int rest, tFlFrmFldDlg* d) {
          if (d != nullptr && rest == 1 && !c.read_only) d->NameInput->Select();
        });
    EXPECT_FALSE(accepted) << c.what;
    EXPECT_EQ(FormFileImage(*form_), before) << c.what;
    // The image compares contents; this compares the object itself, so replacing the field with an
    // equal copy would be caught as well.
    EXPECT_EQ(line_->Field(0), first_) << c.what;
  }
}

TEST_F(FieldDialogTest, ReadOnlyLeavesOnlyOpenFontPositionAndTheBottomButtons) {
  // The field goes to index 3 of the first line, which is the position the second case opens.
  auto* report = Add<tRFReport>(line_, "Вложенный");
  report->ReportName = "SUB.RWF";
  report->SetSrcNode(dept_node_);
  struct Case {
    const char* what;
    int position;
    bool with_open;
  };
  const Case cases[] = {{"a string", 0, false}, {"a nested form", 3, true}};
  for (const Case& c : cases) {
    std::vector<std::string> enabled;
    Run({{}}, [&] { EditFFEl(*form_, 0, c.position, true); },
        [&](int rest, tFlFrmFldDlg* d) {
          if (d == nullptr || rest != 0) return;
          for (tView* v = d->First(); v != nullptr; v = v->NextView())
            if ((v->Options & cellui::ofSelectable) && Shown(v)) {
              auto* b = dynamic_cast<cellui::tButton*>(v);
              // An enabled control that is no button is listed under its class name. No such name
              // is expected, so one input left open in read-only mode makes the comparison fail.
              enabled.push_back(b != nullptr ? b->Caption : std::string(v->ClassName()));
            }
        });
    std::vector<std::string> expected = {"~Ш~рифт", "По~з~иция", "Принять", "Отказ", "Помощь"};
    if (c.with_open) expected.insert(expected.begin(), "Открыть");
    // Both lists are sorted, as the order of the controls in the dialog is not what is tested.
    std::sort(enabled.begin(), enabled.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(enabled, expected) << c.what;
  }
}

TEST_F(FieldDialogTest, LeadingZerosSwitchSqueezingOnAndKeepItOn) {
  // The cursor to "Пробелы(нули) слева" (item 3), Space; then to "Сжимать пустое" (5), Space.
  std::vector<uint16_t> boxes;
  bool accepted = false;
  Run({Keys({cellui::kbDown, cellui::kbDown, cellui::kbDown, cellui::kbSpace}),
       Keys({cellui::kbDown, cellui::kbDown, cellui::kbSpace}), {Key(cellui::kbEnter)}},
      [&] { accepted = EditFFEl(*form_, 0, 0, false); },
      [&](int rest, tFlFrmFldDlg* d) {
        if (d == nullptr) return;
        // The boxes are selected at rest 0 and their value is recorded at the two later rests:
        // entry 0 after the first Space, entry 1 after the second.
        if (rest == 0) d->BoxesView->Select();
        else boxes.push_back(d->BoxesView->Value);
      });
  ASSERT_TRUE(accepted);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], kBoxLeadingZeros | kBoxSqueezeEmpty);
  // The second Space falls on "Сжимать пустое" itself and would normally clear it. The value stays
  // the same because leading zeros hold squeezing on.
  EXPECT_EQ(boxes[1], kBoxLeadingZeros | kBoxSqueezeEmpty);
  // The mask keeps just the bits under test, so other print flags of the field may have any value.
  EXPECT_EQ(line_->Field(0)->PrintFlags & (0x4010u | 0x80000000u), 0x4010u | 0x80000000u);
}

TEST_F(FieldDialogTest, ADatabaseFieldGivesItsWidthAndATotalWantsANumber) {
  // PCMDS.Код shown 45 wide for the case; PERS.Фамилия is 20 characters.
  dblayer::tpSchemaField* code = db_->Schema()->FindFieldAddr("Код");
  ASSERT_NE(code, nullptr);
  const uint16_t size = code->GetFieldSize();
  // The size is raised above what the dialog takes over: 45 in the schema gives a field 30 wide,
  // while the 20 of Фамилия is used as it is. The old size is put back at the end of the test.
  code->PutFieldSize(45);
  struct Case {
    const char* what;
    int type;
    int total;  // list index of the total function, -1 none
    tFDItem* node;
    std::string field;
    bool refused;
    // The value -1 stands for a source without a print width; such a case expects the width input
    // to be disabled.
    int width;
  };
  const Case cases[] = {
      {"value of a character field", kFtValue, -1, pers_node_, "Фамилия", false, 20},
      {"value of a wide number", kFtValue, -1, pcmds_node_, "Код", false, 30},
      {"sum of a character field", kFtTotal, 1, pers_node_, "Фамилия", true, 0},
      {"sum of a number", kFtTotal, 1, pcmds_node_, "Код", false, 30},
      {"value of a photo: no print style, the size in millimetres", kFtValue, -1, pers_node_, "Фото", false, -1},
  };
  // PERS keeps photos for the case.
  const ScopedPhotoTableTest photos([](dblayer::TSubSchema* t) { return t->GetSubSchemaName() == "PERS"; });
  for (const Case& c : cases) {
    bool refused = false;
    std::vector<std::vector<TEvent>> steps = {ListTo(c.type)};
    if (c.total >= 0) steps.push_back(ListTo(c.total));
    steps.push_back({Key(cellui::kbDown)});
    steps.push_back({Key(cellui::kbEnter)});
    steps.push_back({});
    // Three steps follow the lists: open the picker, take the focused item, look at the result.
    // Without a total there are 4 steps, so pick is 1 and chosen 3; with a total there are 5, so
    // they are 2 and 4.
    const int pick = int(steps.size()) - 3, chosen = pick + 2;
    Run(steps, [&] { AddFFEl(*form_, 1, 0); },
        [&](int rest, tFlFrmFldDlg* d) {
          if (d == nullptr) return;
          if (c.total >= 0 && rest == 1) d->TotalList->SenseInput->Select();
          if (rest == pick) d->SrcPicker->SenseInput->Select();
          if (rest == pick + 1) {
            auto* outline = dynamic_cast<tFDOutline*>(d->SrcPicker->Viewer());
            const int n = form_->Nodes()->IndexOfNode(c.node);
            FocusOutlineOn(*outline, c.node, c.field);
            // The photo is no field of the table's structure. The outline shows it after the last
            // one, so its number is the field count plus 1.
            const int k = c.field == "Фото" ? c.node->Table()->GetFieldsNumber() + 1
                                              : dblayer::FieldNum(c.node->Table(), c.field);
            // An outline item holds the field number in its upper 16 bits and the node's index in
            // the lower 16. Both are checked before Enter goes out, so a wrong focus is not
            // mistaken for a refusal.
            ASSERT_EQ(outline->FocusedItem() >> 16, uint32_t(k)) << c.what;
            ASSERT_EQ(int(outline->FocusedItem() & 0xFFFF), n) << c.what;
          }
          if (rest == chosen) {
            refused = DropDownOpen();
            if (!refused && c.width < 0) {
              EXPECT_TRUE(d->WidthInput->GetState(cellui::sfDisabled)) << c.what;
              EXPECT_EQ(d->DBField, c.field) << c.what;
            } else if (!refused) {
              EXPECT_FALSE(d->WidthInput->GetState(cellui::sfDisabled)) << c.what;
              // The width is checked twice, in the field being edited and in the text of the
              // input, since one could change without the other.
              EXPECT_EQ(d->Work->Width, c.width) << c.what;
              EXPECT_EQ(d->SrcNode, c.node) << c.what;
              EXPECT_EQ(d->DBField, c.field) << c.what;
              EXPECT_EQ(d->WidthInput->Data, std::to_string(c.width)) << c.what;
            }
          }
        });
    EXPECT_EQ(refused, c.refused) << c.what;
  }
  code->PutFieldSize(size);
}

TEST_F(FieldDialogTest, AReferenceToANamedFieldGoesIntoTheCondition) {
  // "Переме~н~ная" of the condition: the pick list of named fields, Enter on the first.
  std::string condition;
  uint16_t caret = 0;
  Run({{Key(cellui::kbSpace)}, {Key(cellui::kbEnter)}, {}}, [&] { EditFFEl(*form_, 0, 0, false); },
      [&](int rest, tFlFrmFldDlg* d) {
        if (d == nullptr) return;
        if (rest == 0) {
          // The condition is set in the edited field and then loaded into its input, so that both
          // start from "x>" with the caret behind it. Space then presses the selected button and
          // Enter takes the first name of the list.
          d->Work->Condition = "x>";
          d->ConditionInput->SetData(&d->Work->Condition);
          d->ConditionInput->CursorPos = 2;
          d->CondVarButton->Select();
        }
        if (rest == 2) {
          condition = d->ConditionInput->Data;
          caret = d->ConditionInput->CursorPos;
        }
      });
  // "Второе" is first because the names come in alphabetical order: it stands in the form's second
  // line, behind "Часть". The reference lands at the caret, position 2.
  EXPECT_EQ(condition, "x>param('Второе')");
  EXPECT_EQ(caret, condition.size());
  // Without named fields the list does not open.
  for (int i = 0; i < form_->Count(); ++i)
    for (int j = 0; j < form_->Line(i)->Count(); ++j) form_->Line(i)->Field(j)->Name.clear();
  // All names have been cleared above, so the button brings a message instead of the list and the
  // Enter closes that message.
  Run({{Key(cellui::kbSpace)}, {Key(cellui::kbEnter)}}, [&] { EditFFEl(*form_, 0, 0, false); },
      [&](int rest, tFlFrmFldDlg* d) {
        if (d != nullptr && rest == 0) d->CondVarButton->Select();
      });
  EXPECT_TRUE(ScreenHas(core::OemToUtf8(kMsgNoNamedFields)));
}

TEST_F(FieldDialogTest, AFunctionGoesIntoTheFormulaAndItsModuleIntoTheImportBlock) {
  // An item of a module appended to the list; "~Ф~ункция" of the formula, "dist" typed into the
  // list's search, Enter.
  cellui::testing_support::Hook hook([](core::tEventCall& call) {
    // The item has four parts between bars. The result below shows how they are used: the third is
    // the text inserted, and the fourth names the module that is put before it and imported.
    static_cast<tEvent_HelpCreated*>(call.Data)->Items->Add("dist()|расстояние|dist(,)|geo");
  });
  core::InstallAppEventHandler(kEvHelpCreated, hook.Handler());
  auto* calc = Add<tRFCalc>(line_, "Расчёт");
  calc->Text = "1+";
  std::string text;
  uint16_t caret = 0;
  std::vector<TEvent> search = Typed("dist");
  search.push_back(Key(cellui::kbEnter));
  Run({{Key(cellui::kbSpace)}, search, {}}, [&] { EditFFEl(*form_, 0, 3, false); },
      [&](int rest, tFlFrmFldDlg* d) {
        if (d == nullptr) return;
        if (rest == 0) {
          d->TextInput->CursorPos = 2;
          d->FuncButton->Select();
        }
        if (rest == 2) {
          text = d->TextInput->Data;
          caret = d->TextInput->CursorPos;
        }
      });
  core::RemoveAppEventHandler(kEvHelpCreated, hook.Handler());
  EXPECT_EQ(text, "1+geo.dist(,)");
  // The caret moves by 9, the length of "geo.dist(", from 2 to 11. It stops behind the opening
  // bracket, ready for the first argument, and not at the end of the text.
  EXPECT_EQ(caret, 2 + 9);
  // The import block changed at once, the field not (the dialog was cancelled).
  EXPECT_EQ(form_->CommonFuncs, std::string(kImportHeader) + "import geo\r\n" + kImportCloser);
  EXPECT_EQ(calc->Text, "1+");
}

TEST_F(FieldDialogTest, OpenShowsTheNestedFormEvenReadOnly) {
  auto* report = Add<tRFReport>(line_, "Вложенный");
  report->SetSrcNode(dept_node_);
  // The nested form's name is resolved against the form it belongs to, so the form needs a file
  // name of its own.
  form_->FileName = "/данные/RWF/F.RWF";
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"a name", "  SUB.RWF ", {SubRWFFileName(form_.get(), "SUB.RWF")}},
      {"no name", "", {}},
      {"a folder only", "ОТЧЕТЫ/", {}},
  };
  for (const Case& c : cases) {
    report->ReportName = c.name;
    std::vector<std::string> opened;
    // Takes the place of the editor that would open the nested form and just records the file name
    // it is given.
    ScopedSubFormEditor editor([&](const std::string& file) { opened.push_back(file); });
    Run({{Key(cellui::kbSpace)}, {}}, [&] { EditFFEl(*form_, 0, 3, true); },
        [&](int rest, tFlFrmFldDlg* d) {
          if (d != nullptr && rest == 0) d->OpenButton->Select();
        });
    EXPECT_EQ(opened, c.opened) << c.what;
  }
}

TEST_F(FieldDialogTest, ABroadcastingButtonStaysEnabledWhateverTheCommands) {
  // The command set is global. It is saved here and restored at the end, so later tests find the
  // commands as they were.
  const cellui::tCommandSet saved = cellui::CurrentCommands();
  cellui::tCommandSet none;
  // In spite of its name this set holds one command, 0, which both buttons carry.
  none.set(0);
  cellui::DisableCommands(none);
  struct Case {
    const char* what;
    cellui::tButton* button;
    bool disabled;
  };
  cellui::tDialog dialog(cellui::tRect{{0, 0}, {40, 10}}, "");
  auto* mine = new tMyButton(cellui::tRect{{1, 1}, {12, 3}}, "Мой", 0, cellui::bfBroadcast);
  auto* plain = new cellui::tButton(cellui::tRect{{1, 4}, {12, 6}}, "Простой", 0, cellui::bfBroadcast);
  dialog.Insert(mine);
  dialog.Insert(plain);
  // Buttons adjust their state on this broadcast. Without it neither would have noticed the
  // disabled command, and the two could not be told apart.
  cellui::Message(&dialog, cellui::evBroadcast, cellui::cmCommandSetChanged, 0);
  const Case cases[] = {{"command 0 of tMyButton", mine, false}, {"command 0 of a plain button", plain, true}};
  for (const Case& c : cases) EXPECT_EQ(c.button->GetState(cellui::sfDisabled), c.disabled) << c.what;
  cellui::CurrentCommands() = saved;
}

TEST_F(FieldDialogTest, InsertingKeepsTheCaretInSight) {
  struct Case {
    const char* what;
    std::string data;
    uint16_t caret, first;
    std::string text;
    // The caret's advance is given apart from the text, so it can stop inside it: "f()" with 2
    // leaves the caret between the brackets.
    int advance;
    std::string after;
    uint16_t caret_after, first_after;
  };
  // The line is 12 wide: the caret stays at most 10 past the first shown column.
  const Case cases[] = {
      {"short, at the end", "ab", 2, 0, "f()", 2, "abf()", 4, 0},
      {"past the width", "abcdefghij", 10, 0, "call()", 5, "abcdefghijcall()", 15, 5},
      {"before the first shown", "abcdefghijklmnop", 1, 6, "X", 1, "aXbcdefghijklmnop", 2, 2},
  };
  for (const Case& c : cases) {
    cellui::tInputLine line(cellui::tRect{{0, 0}, {12, 1}}, 255);
    line.Data = c.data;
    line.CursorPos = c.caret;
    line.FirstVisible = c.first;
    // In the last case the caret, at 2, is left of the first shown column, 6. The view then moves
    // back until it begins at the caret.
    InsToInputStr(&line, c.text, c.advance);
    EXPECT_EQ(line.Data, c.after) << c.what;
    EXPECT_EQ(line.CursorPos, c.caret_after) << c.what;
    EXPECT_EQ(line.FirstVisible, c.first_after) << c.what;
  }
}

TEST_F(FieldDialogTest, ADuplicateIsEditedAfterItsFieldAndGoesWhenCancelled) {
  struct Case {
    const char* what;
    uint16_t close;
    int count;
  };
  // The cancelled case comes first: its copy is removed and the line is back at 3 fields, from
  // which the accepted case makes 4.
  const Case cases[] = {{"cancelled", cellui::kbEsc, 3}, {"accepted", cellui::kbEnter, 4}};
  for (const Case& c : cases) {
    // The copy carries the same name: it is cleared before the acceptance.
    bool accepted = false;
    // The name is cleared in both cases. For the accepted one this is needed, because the copy's
    // name is taken by its original and Enter would be refused.
    Run({Cleared({}), {Key(c.close)}}, [&] { accepted = DubleFFEl(*form_, 0, 0); },
        [&](int rest, tFlFrmFldDlg* d) {
          if (d != nullptr && rest == 0) d->NameInput->Select();
        });
    EXPECT_EQ(accepted, c.close == cellui::kbEnter) << c.what;
    ASSERT_EQ(line_->Count(), c.count) << c.what;
    EXPECT_EQ(line_->Field(0), first_) << c.what;
    if (accepted) {
      auto* copy = dynamic_cast<tRFStr*>(line_->Field(1));
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(copy->Text, "текст");
      EXPECT_EQ(copy->Width, 12);
    }
  }
}

TEST_F(FieldDialogTest, DeletingAFieldOrALineAsksFirst) {
  struct Case {
    const char* what;
    uint16_t answer;
    bool line;
    int fields, lines;
  };
  // The cases build on each other. "No" leaves 3 fields and 2 lines, the next deletes field 2 of
  // the first line, and the last removes the second line, so the first still has its 2 fields.
  const Case cases[] = {
      {"field, No", cellui::kbEsc, false, 3, 2},
      {"field, Yes", cellui::kbEnter, false, 2, 2},
      {"line, Yes", cellui::kbEnter, true, 2, 1},
  };
  for (const Case& c : cases) {
    bool deleted = false;
    Run({{Key(c.answer)}}, [&] { deleted = c.line ? DelFFStr(*form_, 1) : DelFFEl(*form_, 0, 2); });
    EXPECT_EQ(deleted, c.answer == cellui::kbEnter) << c.what;
    // The two deletions ask different questions, so the text must match the kind of thing being
    // deleted.
    EXPECT_TRUE(ScreenHas(core::OemToUtf8(c.line ? kMsgDeleteLine : kMsgDeleteField))) << c.what;
    EXPECT_EQ(line_->Count(), c.fields) << c.what;
    EXPECT_EQ(form_->Count(), c.lines) << c.what;
  }
}

TEST_F(FieldDialogTest, TheLineDialogReachesTheFieldDialog) {
  // Ins in the line dialog's list opens the field dialog for a new field; Enter there accepts
  // an empty field, Enter in the line dialog accepts the line.
  ASSERT_TRUE(FieldDialogSeam().AddFFEl);
  Run({{Key(cellui::kbIns)}, {Key(cellui::kbEnter)}, {Key(cellui::kbEnter)}}, [&] { ExecLineDialog(*form_, 1, false); });
  EXPECT_TRUE(ScreenHas(core::OemToUtf8(kFieldDialogTitle)));
  // The line had two fields. The new one is inserted before the first, as its index 0 shows, with
  // a new field's width of 10.
  ASSERT_EQ(other_->Count(), 3);
  EXPECT_NE(dynamic_cast<tRFNull*>(other_->Field(0)), nullptr);
  EXPECT_EQ(other_->Field(0)->Width, 10);
}

TEST_F(FieldDialogTest, EachTypeTakesTheSourceItsControlsShow) {
  // A new field of the type, accepted as the dialog fills it.
  struct Case {
    const char* what;
    int type;
    std::function<void(tARField*)> check;
  };
  const Case cases[] = {
      {"parameter value: the first parameter", kFtParam,
       [](tARField* f) {
         // The request layer's own parameters come before the form's.
         const project::tGParamProc global = project::GetGParamProc();
         // The number of a parameter starts at 1. When the request layer answers with none, the
         // form's own first-page parameter is the expected one.
         const std::string first = global && global.Ask(project::kGpCount).Number > 0
                                       ? global.Ask(project::kGpName, {}, 1).Name
                                       : std::string(kParFirstPage);
         EXPECT_EQ(dynamic_cast<tRFParam&>(*f).Text, first);
       }},
      {"part value: the first source by name", kFtPartValue,
       [&](tARField* f) { EXPECT_EQ(dynamic_cast<tRFPartValue&>(*f).SrcField(), other_->Field(1)); }},
      {"record number: the first table node", kFtNumber,
       [&](tARField* f) {
         EXPECT_EQ(dynamic_cast<tRFNumber&>(*f).SrcNode(), dept_node_);
       }},
      {"count: the first table node, managed by itself", kFtTotal,
       [&](tARField* f) {
         auto& t = dynamic_cast<tRFGroupTotal&>(*f);
         EXPECT_EQ(t.TotalKind, kTotCount);
         EXPECT_EQ(t.SrcNode(), dept_node_);
         // A count needs no database field, so the name must stay empty even though the source
         // node has fields to offer.
         EXPECT_TRUE(t.DBField.empty());
       }},
      {"short name: the first field of the first table node", kFtShName,
       [&](tARField* f) {
         auto& n = dynamic_cast<tRFShName&>(*f);
         EXPECT_EQ(n.SrcNode(), dept_node_);
         EXPECT_EQ(n.DBField, "КодОтдела");
       }},
  };
  for (const Case& c : cases) {
    bool accepted = false;
    Run({ListTo(c.type), {Key(cellui::kbEnter)}}, [&] { accepted = AddFFEl(*form_, 1, 2); });
    ASSERT_TRUE(accepted) << c.what;
    ASSERT_EQ(GetFldKind(*other_->Field(2)), c.type) << c.what;
    c.check(other_->Field(2));
    tARField* added = other_->Field(2);
    // The field is disposed after its check, so the next type again starts from the two original
    // fields and puts its own at index 2.
    core::DisposeObject(added);
  }
}

TEST_F(FieldDialogTest, ANumberParameterGivesItsDecimals) {
  dblayer::tMemRecord* params = form_->Nodes()->Params();
  params->AddField(dblayer::ftExtended, 10, "Сумма");
  // Field numbers start at 1, so the field count is the number of the field just added. The record
  // is allocated after the last change to its structure.
  params->SetDecimal(params->FieldNum(), 3);
  params->AllocateRecord();
  bool accepted = false;
  Run({ListTo(kFtParam), {Key(cellui::kbDown)}, {Key(cellui::kbEnter)}, {Key(cellui::kbEnter)}},
      [&] { accepted = AddFFEl(*form_, 1, 0); },
      [&](int rest, tFlFrmFldDlg* d) {
        if (d == nullptr) return;
        if (rest == 1) d->ParamList->SenseInput->Select();
        if (rest == 2) {
          ASSERT_EQ(d->Params.back(), "Сумма");
          // The new parameter is last in the list, so the probe focuses the item directly instead
          // of counting keys, which would depend on how many parameters come before it.
          d->ParamList->List()->FocusItem(int16_t(d->Params.size() - 1));
        }
        if (rest == 3) {
          // The decimals are already in the input before Enter: choosing the parameter fills them
          // in, not accepting the dialog.
          EXPECT_EQ(d->DecimalsInput->Data, "3");
        }
      });
  ASSERT_TRUE(accepted);
  auto* param = dynamic_cast<tRFParam*>(other_->Field(0));
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->Text, "Сумма");
  EXPECT_EQ(param->Decimals, 3);
}

TEST_F(FieldDialogTest, ANestedFormRunPerListIsManagedByItsNodesSet) {
  struct Case {
    const char* what;
    std::vector<TEvent> per;
    uint8_t per_list, man_kind;
  };
  const Case cases[] = {
      {"per record", {}, 0, kManOnRecChange},
      {"per list", {Key(cellui::kbDown)}, 1, kManOnSetChange},
  };
  for (const Case& c : cases) {
    bool accepted = false;
    // An empty `per` still takes up a step, so the rests keep their numbers in both cases: 1 for
    // the name, 2 for the kind of run, 3 to open the picker, 4 to choose the node and 5 to accept.
    Run({ListTo(kFtReport), Typed("SUB.RWF"), c.per, {Key(cellui::kbDown)}, {Key(cellui::kbEnter)},
         {Key(cellui::kbEnter)}},
        [&] { accepted = AddFFEl(*form_, 1, 0); },
        [&](int rest, tFlFrmFldDlg* d) {
          if (d == nullptr) return;
          if (rest == 1) d->ReportInput->Select();
          if (rest == 2) d->PerListView->Select();
          if (rest == 3) d->SrcPicker->SenseInput->Select();
          if (rest == 4) FocusOutlineOn(*dynamic_cast<tFDOutline*>(d->SrcPicker->Viewer()), pers_node_, "");
        });
    ASSERT_TRUE(accepted) << c.what;
    auto* report = dynamic_cast<tRFReport*>(other_->Field(0));
    ASSERT_NE(report, nullptr) << c.what;
    EXPECT_EQ(report->ReportName, "SUB.RWF") << c.what;
    EXPECT_EQ(report->PerList, c.per_list) << c.what;
    EXPECT_EQ(report->SrcNode(), pers_node_) << c.what;
    EXPECT_EQ(report->ManNode(), pers_node_) << c.what;
    // The chosen node both feeds and manages the nested form. The kind of run decides when: at a
    // change of record when run per record, at a change of the set when run per list.
    EXPECT_EQ(report->ManKind, c.man_kind) << c.what;
    core::DisposeObject(report);
  }
}

TEST_F(FieldDialogTest, APictureTakesItsFileAndItsSizeInMillimetres) {
  bool accepted = false;
  bool style_off = false;
  Run({ListTo(kFtPicture), Typed("LOGO.JPG"), Typed("12.345"), Typed("40"), {Key(cellui::kbEnter)}},
      [&] { accepted = AddFFEl(*form_, 1, 0); },
      [&](int rest, tFlFrmFldDlg* d) {
        if (d == nullptr) return;
        if (rest == 1) {
          // Read right after the type is chosen: a picture has its own size inputs, so the
          // ordinary width must be off and the picture's width usable.
          style_off = d->WidthInput->GetState(cellui::sfDisabled) && Shown(d->PicWidthInput);
          d->PictureInput->Select();
        }
        if (rest == 2) d->PicWidthInput->Select();
        if (rest == 3) d->PicHeightInput->Select();
      });
  EXPECT_TRUE(style_off);
  ASSERT_TRUE(accepted);
  auto* picture = dynamic_cast<tRFPicture*>(other_->Field(0));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->Text, "LOGO.JPG");
  // Two decimals are kept: 12.34 mm.
  EXPECT_EQ(picture->PicWidth, 1234);
  EXPECT_EQ(picture->PicHeight, 4000);
}

TEST_F(FieldDialogTest, AManagingNodeTotalsCannotFollowIsRefused) {
  auto* total = Add<tRFGroupTotal>(line_, "Итого");
  struct Case {
    const char* what;
    tFDItem* source;
    uint8_t link;
    tFDItem* managing;
    bool refused, message;
  };
  const Case cases[] = {
      {"below the source", pers_node_, kLinkEqual, pcmds_node_, true, false},
      {"above, by равно", pers_node_, kLinkEqual, dept_node_, false, false},
      {"a link totals cannot follow", pcmds_node_, 3, dept_node_, true, true},
  };
  for (const Case& c : cases) {
    // Source and group node are set to the same node, so after a refused choice GrpNode must still
    // be the source.
    total->SetSrcNode(c.source);
    total->SetGrpNode(c.source);
    pcmds_node_->LinkKind = c.link;
    bool refused = false;
    std::vector<std::vector<TEvent>> steps = {{Key(cellui::kbDown)}, {Key(cellui::kbEnter)}};
    // Only the refusal for a link shows a message, and that message needs one more Enter. The node
    // below the source is refused silently, with the list left open.
    if (c.message) steps.push_back({Key(cellui::kbEnter)});
    steps.push_back({});
    const int last = int(steps.size()) - 1;
    Run(steps, [&] { EditFFEl(*form_, 0, 3, false); },
        [&](int rest, tFlFrmFldDlg* d) {
          if (d == nullptr) return;
          if (rest == 0) d->GrpPicker->SenseInput->Select();
          if (rest == 1) FocusOutlineOn(*dynamic_cast<tFDOutline*>(d->GrpPicker->Viewer()), c.managing, "");
          if (rest == last) {
            // The last rest comes after any message box is closed, so an open list here means that
            // the choice was not taken.
            refused = DropDownOpen();
            EXPECT_EQ(d->GrpNode, c.refused ? c.source : c.managing) << c.what;
            if (!c.refused) {
              // Taking a node for the group also makes it the managing node and sets the moment to
              // a change of its set.
              EXPECT_EQ(d->ManKind, kManOnSetChange) << c.what;
              EXPECT_EQ(d->ManNode, c.managing) << c.what;
            }
          }
        });
    EXPECT_EQ(refused, c.refused) << c.what;
    EXPECT_EQ(ScreenHas(core::OemToUtf8("Этот узел не может быть выбран")), c.message) << c.what;
  }
  // "Принять" on such a pair: the reason is shown and the dialog stays.
  total->SetGrpNode(dept_node_);
  bool accepted = true, stayed = false;
  Run({{Key(cellui::kbEnter)}, {Key(cellui::kbEnter)}, {}}, [&] { accepted = EditFFEl(*form_, 0, 3, false); },
      [&](int rest, tFlFrmFldDlg* d) {
        // Rest 1 is the message and rest 2 follows its closing. The dialog must be there again;
        // with the steps used up it then ends cancelled.
        if (rest == 2) stayed = d != nullptr;
      });
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(ScreenHas(core::OemToUtf8("Выбрана некорректная пара узлов")));
  EXPECT_EQ(line_->Field(3), total);
}

TEST_F(FieldDialogTest, TheManagingNodeAndTheEmptyCheckShowWhenAsked) {
  // "Есть данные" to "при cмене записи", "нет данных если" on, "поле пусто", then accepted.
  std::vector<bool> man_shown, empty_shown;
  bool accepted = false;
  Run({ListTo(kManOnRecChange), {Key(cellui::kbSpace)}, ListTo(1), {Key(cellui::kbEnter)}},
      [&] { accepted = EditFFEl(*form_, 0, 0, false); },
      [&](int rest, tFlFrmFldDlg* d) {
        if (d == nullptr) return;
        // Both pickers are recorded at each of the four rests. The managing node appears at rest
        // 1, after the first list choice, and the empty check at rest 2, after Space ticks the
        // box.
        man_shown.push_back(Shown(d->ManPicker->SenseInput));
        empty_shown.push_back(Shown(d->EmptyPicker->SenseInput));
        if (rest == 0) d->ManKindList->SenseInput->Select();
        if (rest == 1) d->NoDataBox->Select();
        if (rest == 2) {
          EXPECT_EQ(d->CENode, dept_node_);
          // Ticking the box sets the node but no field. The field is filled when "поле пусто" is
          // chosen, as the last check shows with "КодОтдела".
          EXPECT_TRUE(d->CEField.empty());
          d->EmptyKindList->SenseInput->Select();
        }
      });
  EXPECT_EQ(man_shown, (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(empty_shown, (std::vector<bool>{false, false, true, true}));
  ASSERT_TRUE(accepted);
  tARField* f = line_->Field(0);
  EXPECT_EQ(f->ManKind, kManOnRecChange);
  // The managing node was not picked by hand: choosing the change of record brings the root node
  // with it.
  EXPECT_EQ(f->ManNode(), form_->Nodes()->Node(0));
  EXPECT_EQ(f->CENode(), dept_node_);
  EXPECT_EQ(f->CEField, "КодОтдела");
}

TEST_F(FieldDialogTest, EnterRightAfterAChoiceAcceptsTheDialog) {
  // The controls the choice shows and hides leave the focus on the type list.
  bool accepted = false;
  // No probe selects a control between the steps, so the second Enter goes wherever the choice
  // left the focus. Were that a button or a list that uses Enter itself, the dialog might not be
  // accepted.
  Run({ListTo(kFtStr), {Key(cellui::kbEnter)}}, [&] { accepted = AddFFEl(*form_, 1, 0); });
  EXPECT_TRUE(accepted);
  EXPECT_NE(dynamic_cast<tRFStr*>(other_->Field(0)), nullptr);
}

TEST_F(FieldDialogTest, TheDialogOfAValueField) {
  Run({{}}, [&] { EditFFEl(*form_, 0, 2, false); });
  ASSERT_GE(screens.size(), 1u);
  // The first rest is compared, before any key could change the dialog. The count is checked above
  // because a dialog that did not run would leave no screen to index.
  CheckGolden(screens[0], "field_dialog_screen.txt");
}

}  // namespace
}  // namespace reportwriter::testing
