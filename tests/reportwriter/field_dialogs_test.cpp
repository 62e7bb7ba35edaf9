// The line, font and position dialogs on a headless screen, the field dialog answered by the
// test through its seam.
#include "reportwriter/field_dialogs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "core/scoped_hook.h"
#include "core/system_hooks.h"
#include "platform/whole_files.h"
#include "tests/reportwriter/reportwriter_fixture.h"
#include "tests/reportwriter/rw_ui_fixture.h"

namespace reportwriter::testing {
namespace {

using cellui::TEvent;
using cellui::testing_support::KeyEv;

// Fixture holding one form with a single table header line of four fields: three named texts, then
// a value field whose name is empty. The tests work on that line through line_ and read back what
// the seam recorded in calls.
class FieldDialogsTest : public ReportWriterTest {
 protected:
  void SetUp() override {
    ReportWriterTest::SetUp();
    // The script is built on the headless app, so the app must exist first.
    headless_ = std::make_unique<test_support::HeadlessApp>();
    script_ = std::make_unique<GlyphScript>(headless_->app());
    form_ = TreeForm();
    line_ = AddLine(*form_, kStrTableHeader);
    line_->StrFlags = 2;
    for (const char* name : {"Первое", "Второе", "Третье"}) {
      auto* f = Add<tRFStr>(line_, name);
      f->Text = std::string("текст ") + name;
      f->Width = 12;
    }
    // The empty name matters to the tests: Order() lists this field as "", and DrawForStrDlg shows
    // it without the "name = " part.
    auto* value = Add<tRFValue>(line_, "");
    value->SetSrcNode(pers_node_);
    value->DBField = "Фамилия";
    value->Width = 20;
    // Each callback notes its operation in calls and leaves the line as it was: add and double
    // hand back no field, and delete answers false. The edit callback answers true unless it was
    // opened read-only. The lambdas capture this, so the seam must not outlive the fixture.
    seam_.emplace(tFieldDialogSeam{
        [this](tFSCol&, tARField& f, bool read_only) {
          calls.push_back((read_only ? "view " : "edit ") + f.Name);
          return !read_only;
        },
        [this](tFSCol&, tFFStr&, int position) -> tARField* {
          calls.push_back("add " + std::to_string(position));
          return nullptr;
        },
        [this](tFSCol&, tARField& f) -> tARField* {
          calls.push_back("double " + f.Name);
          return nullptr;
        },
        [this](tFSCol&, tARField& f) {
          calls.push_back("delete " + f.Name);
          return false;
        }});
  }
  // Releases in the reverse order of SetUp. The seam goes first because its callbacks point into
  // this object, and the script goes before the app it was built on. line_ is not cleared, so it
  // must not be used once form_ has been reset.
  void TearDown() override {
    seam_.reset();
    form_.reset();
    script_.reset();
    headless_.reset();
    ReportWriterTest::TearDown();
  }
  // Each inner vector is one step of key events, and run is the call that opens the dialog those
  // keys are meant for.
  template <class F>
  void Run(std::vector<std::vector<TEvent>> steps, F run) {
    script_->Run(std::move(steps), run);
  }
  std::vector<std::string> Order() const {
    std::vector<std::string> names;
    for (int i = 0; i < line_->Count(); ++i) names.push_back(line_->Field(i)->Name);
    return names;
  }
  const std::vector<std::string>& screens() const { return script_->screens; }
  static void CheckGolden(const std::string& screen, const std::string& name) { CheckGoldenScreen(screen, name); }

  core::Owned<tFSCol> form_;
  tFFStr* line_ = nullptr;
  std::vector<std::string> calls;

 private:
  std::unique_ptr<test_support::HeadlessApp> headless_;
  std::unique_ptr<GlyphScript> script_;
  std::optional<ScopedFieldDialogSeam> seam_;
};

TEST_F(FieldDialogsTest, TheLineKindMapsBothWays) {
  // The index is the radio position and the value is the stored kind. Kind 6 sits at position 2,
  // which pushes the later ones down by one: position 3 is kind 2 and position 6 is kind 5.
  const uint8_t kinds[] = {0, 1, 6, 2, 3, 4, 5};
  for (int radio = 0; radio < 7; ++radio) {
    EXPECT_EQ(GetStrKind(radio), kinds[radio]);
    EXPECT_EQ(SetStrKind(kinds[radio]), radio);
  }
  EXPECT_EQ(DrawForStrDlg(*line_->Field(0)), "Первое = 'текст Первое'");
  EXPECT_EQ(DrawForStrDlg(*line_->Field(3)), "'" + line_->Field(3)->GetAsStr() + "'");
}

TEST_F(FieldDialogsTest, ALineOfTableHeaderKindBecomesAPageHeader) {
  // The list has the focus; Tab to the kinds, Down from "Заголовок таблицы", Enter accepts.
  bool accepted = false;
  Run({{KeyEv(cellui::kbTab), KeyEv(cellui::kbDown)}, {KeyEv(cellui::kbEnter)}},
      [&] { accepted = ExecLineDialog(*form_, 0, false); });
  EXPECT_TRUE(accepted);
  EXPECT_EQ(line_->StrKind, kStrPageHeader);
  // SetUp stored 2 here; accepting a new kind must leave the flags alone.
  EXPECT_EQ(line_->StrFlags, 2);
  ASSERT_GE(screens().size(), 1u);
  CheckGolden(screens()[0], "line_dialog_screen.txt");
}

TEST_F(FieldDialogsTest, FieldsMoveWithShiftArrowsAndComeBackOnCancel) {
  const std::vector<std::string> original = {"Первое", "Второе", "Третье", ""};
  struct Case {
    const char* what;
    std::vector<TEvent> keys;
    TEvent close;
    std::vector<std::string> order;
  };
  const TEvent shift_up = KeyEv(cellui::kbUp, cellui::kbShift);
  const TEvent shift_down = KeyEv(cellui::kbDown, cellui::kbShift);
  // The cases share one line and run in order, so an accepted move carries over to the next case.
  // "down twice" also needs the focus to follow the moved field: Первое, Второе, Третье becomes
  // Второе, Первое, Третье and then Второе, Третье, Первое. The cancelled case starts from that
  // result and must end on it.
  const Case cases[] = {
      {"up on the first", {shift_up}, KeyEv(cellui::kbEnter), original},
      {"down on the last", {KeyEv(cellui::kbEnd), shift_down}, KeyEv(cellui::kbEnter), original},
      {"down twice", {shift_down, shift_down}, KeyEv(cellui::kbEnter), {"Второе", "Третье", "Первое", ""}},
      {"moved and cancelled", {shift_down}, KeyEv(cellui::kbEsc), {"Второе", "Третье", "Первое", ""}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> before = Order();
    Run({c.keys, {c.close}}, [&] { ExecLineDialog(*form_, 0, false); });
    if (c.close.KeyCode == cellui::kbEsc) EXPECT_EQ(Order(), before) << c.what;
    else EXPECT_EQ(Order(), c.order) << c.what;
  }
}

TEST_F(FieldDialogsTest, AReadOnlyLineDialogOnlyShowsItsFields) {
  // Starts as true so that the false expected below has to come from the dialog, which reports no
  // acceptance in read-only mode even when closed with Enter.
  bool accepted = true;
  // Alt+D, Ins and Ctrl+Del do nothing; "Просмотр" (Alt+F) opens the field dialog read-only.
  Run({{KeyEv(0x2000), KeyEv(cellui::kbIns), KeyEv(cellui::kbCtrlDel), KeyEv(0x2100)}, {KeyEv(cellui::kbEnter)}},
      [&] { accepted = ExecLineDialog(*form_, 0, true); });
  EXPECT_FALSE(accepted);
  EXPECT_EQ(calls, (std::vector<std::string>{"view Первое"}));
  EXPECT_EQ(line_->StrKind, kStrTableHeader);
  // Editable: the operations reach the field dialog.
  calls.clear();
  Run({{KeyEv(0x2000), KeyEv(cellui::kbIns), KeyEv(cellui::kbCtrlDel), KeyEv(0x2100)}, {KeyEv(cellui::kbEsc)}},
      [&] { accepted = ExecLineDialog(*form_, 0, false); });
  // All four operations act on the first field: "add 0" carries its position, and since the delete
  // callback answers false, the field is still there for the edit that follows.
  EXPECT_EQ(calls, (std::vector<std::string>{"double Первое", "add 0", "delete Первое", "edit Первое"}));
}

TEST_F(FieldDialogsTest, TheFontBoxDecidesTheFlagsAndTheColour) {
  struct Case {
    const char* what;
    uint16_t flags_before;
    std::vector<TEvent> keys;
    uint16_t flags_after;
  };
  // Flag 0x1000 goes with the box being off. Turning the box off replaces everything else, so
  // 0x0811 ends as plain 0x1000, while turning it on clears the bit and leaves 0. Flag 0x2000 is
  // dropped on accepting, so 0x2201 becomes 0x0201.
  const Case cases[] = {
      {"box left off", 0x1000, {}, 0x1000},
      {"box turned on, nothing chosen", 0x1000, {KeyEv(cellui::kbSpace)}, 0},
      {"box turned off", 0x0811, {KeyEv(cellui::kbSpace)}, 0x1000},
      {"a named font's mark dropped", 0x2000 | 0x0201, {}, 0x0201},
  };
  for (const Case& c : cases) {
    tARField& field = *line_->Field(0);
    // Flags and interval are set afresh for each case, so these cases do not depend on their
    // order.
    field.Font.Flags = c.flags_before;
    field.Font.Interval = 1.5L;
    std::vector<TEvent> keys = c.keys;
    bool changed = false;
    Run({keys, {KeyEv(cellui::kbEnter)}}, [&] { changed = SelectFont(field, false); });
    EXPECT_TRUE(changed) << c.what;
    EXPECT_EQ(field.Font.Flags, c.flags_after) << c.what;
    EXPECT_EQ(field.Font.Color, "") << c.what;
    // The interval of 1.5 survives while the box is on and is zeroed when it is off.
    EXPECT_EQ(field.Font.Interval, (c.flags_after & 0x1000) ? 0.0L : 1.5L) << c.what;
  }
  line_->Field(0)->Font.Flags = 0x0811;
  Run({{}}, [&] { SelectFont(*line_->Field(0), true); });
  ASSERT_GE(screens().size(), 1u);
  CheckGolden(screens()[0], "font_dialog_screen.txt");
}

// A record pick field standing in for data entry's: opened, it picks the colour code 7.
class PickSeven : public dialogs::TAbstractSense {
 public:
  using dialogs::TAbstractSense::TAbstractSense;
  void DoInsertBrWindow(uint16_t& command) override {
    const int16_t seven = 7;
    // Writes two bytes straight into the linked input's buffer, matching the size of 2 that the
    // hook is asked for; cmOK then reports the pick as made.
    std::memcpy(KeyLink->FieldData, &seven, sizeof seven);
    command = cellui::cmOK;
  }
};

TEST_F(FieldDialogsTest, TheColourIsPickedThroughTheProgramsRecordPickField) {
  std::vector<std::string> asked;
  // The hook is program-wide and the lambda refers to the local asked, so the saved builder must
  // go back before this test returns.
  const dialogs::tPickFieldBuilder saved = dialogs::PickFieldHook();
  dialogs::PickFieldHook() = [&](const cellui::tRect& bounds, dialogs::TAbstractInput* input, uint16_t size,
                                 std::string_view key, std::string_view table,
                                 dialogs::TSenseInput* description) -> dialogs::TAbstractSense* {
    asked.push_back(std::string(table) + " " + std::string(key) + " " + std::to_string(size) + " " +
                    std::to_string(bounds.A.X) + ".." + std::to_string(bounds.B.X) + " line " +
                    std::to_string(input->Left) + ".." + std::to_string(input->Left + input->Width));
    // Takes just the first three columns of the bounds: with 10..43 given, the pick field covers
    // 10..13 and ends where the input line begins.
    return new PickSeven(cellui::tRect{bounds.A, {int16_t(bounds.A.X + 3), bounds.B.Y}}, input, 0, description);
  };
  tFontData data;
  data.Change = 1;
  uint16_t answer = 0;
  // Tab to the colour's line (past the face, quality, density, styles, placement and interval),
  // Down opens the pick; accepted.
  std::vector<TEvent> keys(7, KeyEv(cellui::kbTab));
  keys.push_back(KeyEv(cellui::kbDown));
  Run({keys, {KeyEv(cellui::kbEnter)}}, [&] {
    // The dialog works on data, which must outlive it; the caller destroys the view after
    // ExecView, and the picked colour is read from data afterwards.
    auto* d = new tFontDialog(data, false);
    answer = cellui::Desktop()->ExecView(d);
    cellui::DestroyView(d);
  });
  dialogs::PickFieldHook() = saved;
  EXPECT_EQ(answer, cellui::cmOK);
  EXPECT_EQ(asked, std::vector<std::string>{"S_COLOR КодЦвет 2 10..43 line 13..43"});
  EXPECT_EQ(data.Color, 7);
  ASSERT_GE(screens().size(), 2u);
  EXPECT_NE(screens()[1].find(core::OemToUtf8("Цвет:")), std::string::npos);
}

TEST_F(FieldDialogsTest, AColourMissingFromTheTableKeepsTheFontDialogClosed) {
  tARField& field = *line_->Field(0);
  // With 0x1000 clear the box counts as on, so the colour name is in use and has to be looked up.
  field.Font.Flags = 0;
  field.Font.Color = "КРАСНЫЙ";
  std::string error;
  Run({{KeyEv(cellui::kbEnter)}}, [&] {
    // Caught inside the callable, so the exception does not unwind through the script that runs
    // it. A message left in error shows that SelectFont threw, and the title search below shows
    // that it did so before the dialog was drawn.
    try {
      SelectFont(field, false);
    } catch (const core::Exception& e) {
      error = e.Message();
    }
  });
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(field.Font.Color, "КРАСНЫЙ");
  for (const std::string& screen : screens()) EXPECT_EQ(screen.find(core::OemToUtf8(kFontDialogTitle)), std::string::npos);
}

TEST_F(FieldDialogsTest, OffsetsAreStoredInHundredthsOfAMillimetre) {
  tARField& field = *line_->Field(0);
  struct Case {
    const char* what;
    std::vector<TEvent> keys;
    TEvent close;
    int32_t x;
    uint8_t kind;
    uint8_t keep;
  };
  // Down moves the position kind to 1, Tab goes to the horizontal offset, and after the number two
  // more tabs reach the keep box, which Space turns on.
  std::vector<TEvent> typed = {KeyEv(cellui::kbDown), KeyEv(cellui::kbTab)};
  for (const TEvent& e : test_support::Typed("12.34")) typed.push_back(e);
  typed.push_back(KeyEv(cellui::kbTab));
  typed.push_back(KeyEv(cellui::kbTab));
  typed.push_back(KeyEv(cellui::kbSpace));
  std::vector<TEvent> negative = {KeyEv(cellui::kbTab)};
  for (const TEvent& e : test_support::Typed("-5")) negative.push_back(e);
  // The field is not reset between cases, so the last two must preserve what the first stored. In
  // the cancelled case the typed offset equals the stored one, so KeepPos is the telling check:
  // Space would have flipped it back to 0. A stored -5 would show up as -500 instead of 1234.
  const Case cases[] = {
      {"12.34 mm", typed, KeyEv(cellui::kbEnter), 1234, 1, 1},
      {"cancelled", typed, KeyEv(cellui::kbEsc), 1234, 1, 1},
      {"a negative offset", negative, KeyEv(cellui::kbEnter), 1234, 1, 1},
  };
  for (const Case& c : cases) {
    // The extra Esc gives the script a way out if the refused negative entry leaves something open
    // after Enter.
    Run({c.keys, {c.close}, {KeyEv(cellui::kbEsc)}}, [&] { EditFieldPos(field, false); });
    EXPECT_EQ(field.OffsetX, c.x) << c.what;
    EXPECT_EQ(field.PosKind, c.kind) << c.what;
    EXPECT_EQ(field.KeepPos, c.keep) << c.what;
  }
  // Runs after the cases, so the golden screen shows the field with 12.34 mm, kind 1 and the keep
  // box on.
  Run({{}}, [&] { EditFieldPos(field, true); });
  ASSERT_GE(screens().size(), 1u);
  CheckGolden(screens()[0], "pos_dialog_screen.txt");
}

}  // namespace
}  // namespace reportwriter::testing
