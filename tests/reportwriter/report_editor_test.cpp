// The report-form editor driven by keys in its window: rows, the two cursor modes, lines and
// fields inserted, changed, duplicated, deleted, widened and moved, blocks, view options,
// read-only refusals, the stored editor and the local menu.
#include "reportwriter/report_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "core/clipboard.h"
#include "core/object_stream.h"
#include "core/resource_file.h"
#include "reportwriter/rwf_file.h"
#include "reportwriter/rwf_format.h"
#include "reportwriter/field_dialog.h"
#include "print/export_targets.h"
#include "tests/reportwriter/report_editor_fixture.h"

namespace reportwriter::testing {
namespace {

// Runs a report-form editor with scripted keys and commands and compares its rows, cursor, form
// and file with the expected outcome. The usual test writes a small form with WriteForm, opens it
// through Drive and then asserts on editor, which stays open afterwards unless the script closed
// it. A step pairs events with a check, and the check runs before those events act, so it sees
// what the earlier steps did; a last step without events is there to look at the final outcome.
// Screen rows and CurField count from 1, while Form->Line() and Field() count from 0.
constexpr uint16_t kbAltD = 0x2000;
constexpr uint16_t kbAltF = 0x2100;
constexpr uint16_t kbShiftF2 = 0x5500;

// The first five keys act in field mode and must leave the form empty; the second Shift+F2 returns
// to line mode, where Ins works. The new line is already in the form while its dialog is open: the
// count is 1 before Enter arrives, so Esc on the second line has to take that line out again.
TEST_F(ReportEditorTest, ANewFileIsAnEmptyModifiedFormWhoseAppendRowTakesTheFirstLine) {
  const std::string name = dir_ / "NEW.RWF";
  std::vector<std::string> rows;
  Drive(name, false,
        {{{KeyEv(kbShiftF2), KeyEv(cellui::kbIns), KeyEv(cellui::kbCtrlEnter), KeyEv(kbAltD),
           KeyEv(cellui::kbCtrlDel)},
          [&] {
            EXPECT_TRUE(editor->Modified);
            EXPECT_EQ(editor->Form->Count(), 0);
            // The append row counts as a row, so a form without lines is one row high.
            EXPECT_EQ(editor->Limit.Y, 1);
            EXPECT_EQ(Row(1), "");
          }},
         // Field mode on the append row: every field request did nothing.
         {{KeyEv(kbShiftF2), KeyEv(cellui::kbIns)},
          [&] {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(editor->Form->Count(), 0);
          }},
         // Ins in line mode opened the line dialog on a new line; Enter accepts it.
         {{KeyEv(cellui::kbEnter)}, [&] { EXPECT_EQ(editor->Form->Count(), 1); }},
         // The cursor stepped onto the append row; a second line is cancelled.
         {{KeyEv(cellui::kbIns)}, [&] { EXPECT_EQ(editor->CurrentLine(), 2); }},
         {{KeyEv(cellui::kbEsc)}},
         {{}, [&] { EXPECT_EQ(editor->Form->Count(), 1); }}});
  ASSERT_EQ(editor->Form->Count(), 1);
  tFFStr* line = editor->Form->Line(0);
  ASSERT_EQ(line->Count(), 1);
  // A line accepted as it came still holds one field, a tRFNull one column wide.
  auto* empty = dynamic_cast<tRFNull*>(line->Field(0));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Width, 1);
  EXPECT_EQ(empty->Font.Flags, kFontKeep);
  // Editing stays in memory: a new form has no original file behind it, and accepting a line
  // creates none on disk.
  EXPECT_EQ(editor->OrigFile, nullptr);
  EXPECT_FALSE(core::FileExists(name));
}

TEST_F(ReportEditorTest, RowsShowFieldsInTheirWidthsAndTheViewOptionsHideMarkupAndNonPrintingFields) {
  const std::string name = WriteForm(*SampleForm());
  Drive(name, false, {});
  // A hidden non-printing field keeps its room as blanks: "альфа" fills 5 of its 6 columns and the
  // hidden field covers 7 more, so the next text still starts at column 13 behind 8 blanks. Hiding
  // markup drops the "#BLD#" text itself, and the word behind it moves to the start of the field.
  struct Case {
    uint32_t options;
    const char* row;
  } cases[] = {
      {0xFFFFFFFFu, "альфа скрыто #BLD#жирно"},
      {kViewMarkup, "альфа        #BLD#жирно"},
      {kViewNonPrinting, "альфа скрыто жирно"},
      {0, "альфа        жирно"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    editor->ViewOptions = c.options;
    EXPECT_EQ(Row(2), c.row);
  }
  // The last case left the options at 0, so they are all switched on again before the other rows
  // are compared.
  editor->ViewOptions = 0xFFFFFFFFu;
  EXPECT_EQ(Row(1), "Отчёт   Итоги");
  EXPECT_EQ(Row(4), "");
  // Three lines and the append row.
  EXPECT_EQ(editor->Limit.Y, 4);
  EXPECT_EQ(editor->Limit.X, 26);  // the widest line (25) and one more
}

TEST_F(ReportEditorTest, TheFieldCursorStandsOnePlacePastTheLongestLineAndInsAppendsThere) {
  const std::string name = WriteForm(*SampleForm());
  struct Span {
    int line, field, from, to;
  };
  std::vector<Span> spans;
  // Makes a check that notes the cursor's columns at the moment it runs. The line and field
  // numbers are captured by value because the returned lambda outlives this call.
  auto span = [&](int line, int field) {
    return [&, line, field] { spans.push_back({line, field, editor->CursorRect.A.X, editor->CursorRect.B.X}); };
  };
  Drive(name, false,
        {{{KeyEv(kbShiftF2), KeyEv(cellui::kbDown)}},
         {{KeyEv(cellui::kbRight)}, span(2, 1)},
         {{KeyEv(cellui::kbRight)}, span(2, 2)},
         {{KeyEv(cellui::kbRight)}, span(2, 3)},
         {{KeyEv(cellui::kbRight)}, span(2, 4)},
         // Further right stays on the last place.
         {{KeyEv(cellui::kbUp)}, span(2, 4)},
         // The header's two fields end at 14; its places 3 and 4 are one column each.
         {{KeyEv(cellui::kbLeft)}, span(1, 4)},
         {{KeyEv(cellui::kbIns)}, span(1, 3)},
         {{}, [&] { EXPECT_EQ(editor->CurField, 4); }}});
  const Span want[] = {{2, 1, 0, 6}, {2, 2, 6, 13}, {2, 3, 13, 25}, {2, 4, 25, 26}, {2, 4, 25, 26},
                       {1, 4, 15, 16}, {1, 3, 14, 15}};
  ASSERT_EQ(spans.size(), std::size(want));
  for (size_t i = 0; i < spans.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(spans[i].from, want[i].from);
    EXPECT_EQ(spans[i].to, want[i].to);
  }
  // Three fields on the longest line and one place more. The insertion brings the header to three
  // fields as well, so the bound does not grow.
  EXPECT_EQ(editor->MaxFields, 4);
  // The dialog gets an index from 0: place 3 on the header is index 2, just behind its two fields.
  EXPECT_EQ(calls, std::vector<std::string>{"add 2"});
  EXPECT_EQ(FieldNames(1), (std::vector<std::string>{"Заг1", "Заг2", "Новое"}));
  EXPECT_TRUE(editor->Modified);
}

TEST_F(ReportEditorTest, WidthsStopAtOneAndTwoHundredFiftyFive) {
  // The width is kept in a byte, so one step past 255 would wrap to 0, and one step below 1 would
  // leave a field without columns. A key refused at a limit must not mark the form modified
  // either, hence the comparison of Modified with whether the width changed.
  struct Case {
    int width;
    uint16_t key;
    int after;
  } cases[] = {{1, cellui::kbLeft, 1}, {2, cellui::kbLeft, 1}, {255, cellui::kbRight, 255}, {254, cellui::kbRight, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    core::Owned<tFSCol> form = SampleForm();
    form->Line(1)->Field(0)->Width = uint8_t(c.width);
    const std::string name = WriteForm(*form);
    Drive(name, false, {{{KeyEv(kbShiftF2), KeyEv(cellui::kbDown), Shifted(c.key)}}});
    EXPECT_EQ(editor->Form->Line(1)->Field(0)->Width, c.after);
    EXPECT_EQ(editor->Modified, c.after != c.width);
  }
  // In line mode the keys do nothing and go no further.
  const std::string name = WriteForm(*SampleForm());
  Drive(name, false, {{{KeyEv(cellui::kbDown), Shifted(cellui::kbRight), KeyEv(cellui::kbCtrlRight)}}});
  EXPECT_EQ(editor->Form->Line(1)->Field(0)->Width, 6);
  // A key passed on from here could have scrolled the view sideways, which a non-zero Delta.X
  // would show.
  EXPECT_EQ(editor->Delta.X, 0);
  EXPECT_FALSE(editor->Modified);
}

TEST_F(ReportEditorTest, CtrlArrowsSwapFieldsButNotPastTheLinesEnds) {
  // The cursor goes with the moved field: from "А" at place 1, Ctrl+Right gives Б, А, В with the
  // cursor at 2. At either end the key leaves both order and cursor as they were.
  struct Case {
    int right;  // Right presses to the field
    uint16_t key;
    std::vector<std::string> order;
    int cursor;
  } cases[] = {
      {0, cellui::kbCtrlLeft, {"А", "Б", "В"}, 1},
      {2, cellui::kbCtrlRight, {"А", "Б", "В"}, 3},
      {0, cellui::kbCtrlRight, {"Б", "А", "В"}, 2},
      {2, cellui::kbCtrlLeft, {"А", "В", "Б"}, 2},
  };
  for (const Case& c : cases) {
    // Gives the cases distinct labels: 1, 20, 0 and 21 in their order.
    SCOPED_TRACE(c.right * 10 + (c.key == cellui::kbCtrlLeft));
    const std::string name = WriteForm(*SampleForm());
    std::vector<TEvent> keys = {KeyEv(kbShiftF2), KeyEv(cellui::kbDown)};
    for (int i = 0; i < c.right; ++i) keys.push_back(KeyEv(cellui::kbRight));
    Drive(name, false, {{keys}, {{KeyEv(c.key)}}});
    EXPECT_EQ(FieldNames(2), c.order);
    EXPECT_EQ(editor->CurField, c.cursor);
  }
}

TEST_F(ReportEditorTest, LinesAreDuplicatedDeletedAndChangedThroughTheirDialogs) {
  const std::string name = WriteForm(*SampleForm());
  Drive(name, false,
        {{{KeyEv(cellui::kbDown), KeyEv(kbAltD)}},
         {{KeyEv(cellui::kbCtrlDel)},
          [&] {
            // The copy takes row 2 and pushes the original down to row 3. The cursor moves along,
            // so the Ctrl+Del that follows asks about the original.
            EXPECT_EQ(editor->Form->Count(), 4);
            EXPECT_EQ(editor->CurrentLine(), 3);  // on the duplicate's original
            EXPECT_EQ(FieldNames(2), FieldNames(3));
          }},
         // "Удалять строку?": No keeps it.
         {{CommandEv(cellui::cmNo)}, [&] { EXPECT_TRUE(Shown("Удалять строку?")); }},
         {{KeyEv(cellui::kbCtrlDel)}, [&] { EXPECT_EQ(editor->Form->Count(), 4); }},
         {{CommandEv(cellui::cmYes)}},
         {{}, [&] { EXPECT_EQ(editor->Form->Count(), 3); }}});
  EXPECT_TRUE(editor->Modified);
}

TEST_F(ReportEditorTest, ACancelledLineDialogPutsTheLineBackWithItsFieldsAndTheirParts) {
  core::Owned<tFSCol> form = SampleForm();
  auto* part = Add<tRFPartValue>(form->Line(2), "Часть");
  part->SetSrcField(form->Line(1)->Field(0));
  const std::string name = WriteForm(*form);
  // The field dialog (reached from the line dialog) deletes the field; the line is cancelled.
  Drive(name, false,
        {{{KeyEv(cellui::kbDown), KeyEv(cellui::kbCtrlEnter)}},
         {{KeyEv(cellui::kbEsc)}},
         {{}, [&] { EXPECT_EQ(FieldNames(2), (std::vector<std::string>{"А", "Б", "В"})); }}});
  // Index 1, because the part was added behind the third line's own field.
  auto* kept = dynamic_cast<tRFPartValue*>(editor->Form->Line(2)->Field(1));
  ASSERT_NE(kept, nullptr);
  // Compares objects, not names: a line put back with equal but new fields would pass the name
  // check above and still leave the part pointing at the old field.
  EXPECT_EQ(kept->SrcField(), editor->Form->Line(1)->Field(0));
  EXPECT_FALSE(editor->Modified);
}

TEST_F(ReportEditorTest, FieldRequestsGoToTheFieldDialogAndRefusedOnesChangeNothing) {
  // The calls list records what the editor asked of the field dialog, and accept sets the answer.
  // The cursor stands at place 2, on "Б", so Ins asks for index 1 and the new field lands in front
  // of "Б". An accepted edit marks the form modified even though the names stay the same.
  struct Case {
    bool accept;
    uint16_t key;
    const char* call;
    std::vector<std::string> order;
  } cases[] = {
      {true, kbAltD, "double Б", {"А", "Б", "Б", "В"}},
      {false, kbAltD, "double Б", {"А", "Б", "В"}},
      {true, cellui::kbCtrlDel, "delete Б", {"А", "В"}},
      {false, cellui::kbCtrlDel, "delete Б", {"А", "Б", "В"}},
      {true, cellui::kbCtrlEnter, "edit Б", {"А", "Б", "В"}},
      {true, cellui::kbIns, "add 1", {"А", "Новое", "Б", "В"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // One fixture object serves the whole loop, so the record and the answer are set anew for each
    // case.
    calls.clear();
    accept = c.accept;
    const std::string name = WriteForm(*SampleForm());
    Drive(name, false, {{{KeyEv(kbShiftF2), KeyEv(cellui::kbDown), KeyEv(cellui::kbRight), KeyEv(c.key)}}});
    EXPECT_EQ(calls, std::vector<std::string>{c.call});
    EXPECT_EQ(FieldNames(2), c.order);
    EXPECT_EQ(editor->Modified, c.accept);
  }
}

TEST_F(ReportEditorTest, ABlockAcrossTheCurrentLineIsCopiedWholeAndInOrder) {
  const std::string name = WriteForm(*SampleForm());
  // Lines 1 to 3 marked (Ctrl+K B on 1, Ctrl+K K on 3), the cursor on line 2.
  Drive(name, false,
        {{Keys({CtrlK(kKeyB), {KeyEv(cellui::kbDown), KeyEv(cellui::kbDown)}, CtrlK(kKeyK), {KeyEv(cellui::kbUp)},
                CtrlK(kKeyC)})}});
  ASSERT_EQ(editor->Form->Count(), 6);
  const std::vector<std::vector<std::string>> want = {
      {"Заг1", "Заг2"}, {"Заг1", "Заг2"}, {"А", "Б", "В"}, {"П"}, {"А", "Б", "В"}, {"П"}};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(FieldNames(i + 1), want[size_t(i)]) << i;
  EXPECT_EQ(editor->BlockStartLine, 2);
  EXPECT_EQ(editor->BlockEndLine, 4);
  EXPECT_TRUE(editor->Modified);
}

// The keys pass through line mode, the block commands and field mode. Of the field requests only
// Ctrl+Enter reaches the dialog, and it arrives as a view. F2 must leave the file's bytes as they
// were, and closing is allowed at once because nothing was modified.
TEST_F(ReportEditorTest, AReadOnlyEditorRefusesChangesAndShowsTheDialogsReadOnly) {
  core::Owned<tFSCol> form = SampleForm();
  const std::string name = WriteForm(*form);
  const Bytes before = FileBytes(name);
  Drive(name, true,
        {{Keys({{KeyEv(cellui::kbIns), KeyEv(kbAltD), KeyEv(cellui::kbCtrlDel)}, CtrlK(kKeyB), CtrlK(kKeyK),
                CtrlK(kKeyC),
                {KeyEv(kbShiftF2), KeyEv(cellui::kbDown), Shifted(cellui::kbRight), KeyEv(cellui::kbCtrlRight),
                 KeyEv(cellui::kbIns), KeyEv(kbAltD), KeyEv(cellui::kbCtrlDel), KeyEv(cellui::kbCtrlEnter),
                 KeyEv(cellui::kbF2)}})}});
  EXPECT_EQ(calls, std::vector<std::string>{"view А"});
  EXPECT_EQ(editor->Form->Count(), 3);
  EXPECT_EQ(FieldNames(2), (std::vector<std::string>{"А", "Б", "В"}));
  EXPECT_EQ(editor->Form->Line(1)->Field(0)->Width, 6);
  EXPECT_FALSE(editor->Modified);
  EXPECT_TRUE(editor->Valid(cellui::cmClose));
  EXPECT_EQ(FileBytes(name), before);
}

TEST_F(ReportEditorTest, TheLocalMenuFollowsTheModeAndTheReadOnlyFlag) {
  const std::string name = WriteForm(*SampleForm());
  // Flattens the menu into a list of names, with the items of a submenu indented by two blanks.
  // The names are copied out before the items are wrapped in a menu and disposed of.
  auto names = [](cellui::TMenuItem* items) {
    std::vector<std::string> out;
    for (cellui::TMenuItem* i = items; i != nullptr; i = i->Next) {
      out.push_back(i->Name);
      if (i->SubMenu != nullptr && i->Command == 0)
        for (cellui::TMenuItem* s = i->SubMenu->Items; s != nullptr; s = s->Next) out.push_back("  " + s->Name);
    }
    cellui::TMenu* menu = cellui::NewMenu(items);
    cellui::DisposeMenu(menu);
    return out;
  };
  Drive(name, false, {});
  const std::vector<std::string> line_mode = names(editor->BuildMenuStep(nullptr));
  const std::vector<std::string> want_start = {"~C~охранить", "~C~охранить как ...", "Печать ...", "Па~р~аметры формы",
                                               "Функции формы", "Опции выполнения", "Опции просмотра", "",
                                               "Изменить", "  ~Д~обавить строку ...", "  ~И~зменить строку ...",
                                               "  ~У~далить строку  ...", "  Дублировать строку ", "  Узлы отчета"};
  // Guards the range below, which would run past the end of a shorter list. Only the beginning of
  // the menu is compared.
  ASSERT_GE(line_mode.size(), want_start.size());
  EXPECT_EQ(std::vector<std::string>(line_mode.begin(), line_mode.begin() + long(want_start.size())), want_start);
  editor->SetTypeCursor();
  const std::vector<std::string> field_mode = names(editor->BuildMenuStep(nullptr));
  // Seven commands, the separator and the submenu's title take positions 0 to 8, so 9 is the
  // submenu's first item and 11 its third.
  EXPECT_EQ(field_mode[9], "  ~Д~обавить поле ...");
  EXPECT_EQ(field_mode[11], "  ~У~далить поле  ...");
  // This editor starts in line mode again, so its menu speaks of a line. The two saving commands
  // are absent, and the editing submenu shrinks to viewing and the nodes.
  Drive(name, true, {});
  const std::vector<std::string> read_only = names(editor->BuildMenuStep(nullptr));
  const std::vector<std::string> want_ro = {"Печать ...", "Па~р~аметры формы", "Функции формы", "Опции выполнения",
                                            "Опции просмотра", "", "Просмотреть", "  Просмотреть строку ...",
                                            "  Узлы отчета", "Работа с блоками"};
  ASSERT_GE(read_only.size(), want_ro.size());
  EXPECT_EQ(std::vector<std::string>(read_only.begin(), read_only.begin() + long(want_ro.size())), want_ro);
}

TEST_F(ReportEditorTest, TheStoredEditorKeepsItsFieldCursorAndFileAndLoadsTheFormAgainEditable) {
  const std::string name = WriteForm(*SampleForm());
  Drive(name, true, {{{KeyEv(kbShiftF2), KeyEv(cellui::kbRight)}}});
  core::tRamStream s(1, 4096);
  // The owning window is stored, not the editor alone, so the editor's own bytes have to be
  // searched for inside the whole.
  s.Put(editor->Owner);
  const Bytes all = Contents(s);
  // After the browser's part: version 0, the field cursor 2, the name.
  Bytes mine = {0, 0, 2, 0, uint8_t(name.size())};
  mine.insert(mine.end(), name.begin(), name.end());
  EXPECT_NE(std::search(all.begin(), all.end(), mine.begin(), mine.end()), all.end());
  s.Seek(0);
  core::Owned<core::tSObject> back(s.Get());
  tReportWriter* loaded = ReportWriterOf(dynamic_cast<cellui::tView*>(back.get()));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->CurField, 2);
  EXPECT_EQ(loaded->FileName, name);
  // The editor was opened read-only, but that state does not survive storing and loading.
  EXPECT_FALSE(loaded->ReadOnly);
  ASSERT_NE(loaded->Form, nullptr);
  EXPECT_EQ(loaded->Form->Count(), 3);
  EXPECT_NE(loaded->OrigFile, nullptr);
  // DestroyView takes the window down, so the owning pointer must let go of it first, or the
  // object would be freed twice.
  cellui::tView* view = dynamic_cast<cellui::tView*>(back.release());
  cellui::DestroyView(view);
}

TEST_F(ReportEditorTest, ClosingAChangedFormAsksAndCancelKeepsIt) {
  const std::string name = WriteForm(*SampleForm());
  const Bytes before = FileBytes(name);
  // The question is on the screen only while the script runs, so its presence is noted in a check,
  // just before Cancel is sent.
  bool asked = false;
  Drive(name, false,
        {{{KeyEv(kbShiftF2), KeyEv(cellui::kbDown), Shifted(cellui::kbRight), KeyEv(cellui::kbEsc)}},
         {{CommandEv(cellui::cmCancel)},
          [&] { asked = Shown("изменен. Сохранить"); }},
         {{KeyEv(cellui::kbEsc)}, [&] { EXPECT_NE(editor, nullptr); }},
         {{CommandEv(cellui::cmNo)}}});
  EXPECT_TRUE(asked);
  // The answer No closes the window without saving, so the widened field never reaches the disk.
  EXPECT_EQ(FileBytes(name), before);
}

TEST_F(ReportEditorTest, CtrlCPutsTheRowsInTheClipboard) {
  const std::string name = WriteForm(*SampleForm());
  // Any text found at the end must come from this test's Ctrl+C.
  core::EmptyClipboard();
  print::InitExportTargets();
  cellui::SetExportMaster(new print::tExpMaster);
  // Answers the export permission event by setting the byte it carries to 1.
  cellui::testing_support::Hook allow([](core::tEventCall& c) { *static_cast<uint8_t*>(c.Data) = 1; });
  core::InstallAppEventHandler(print::kEvExportAllowed, allow.Handler());
  const bool allowed = std::exchange(cellui::WinClipboardAllowed(), true);
  Drive(name, false, {{{KeyEv(cellui::kbCtrlC)}}});
  // These settings reach beyond the test, so they are put back before the first ASSERT, which
  // would return early and skip the cleanup. The handler also has to be removed while the hook it
  // belongs to still exists.
  cellui::WinClipboardAllowed() = allowed;
  core::RemoveAppEventHandler(print::kEvExportAllowed, allow.Handler());
  cellui::SetExportMaster(nullptr);
  const std::optional<std::string> text = core::GetClipboardBlock(core::kClipboardText);
  ASSERT_TRUE(text.has_value()) << screens.back();
  // The literal is converted because the clipboard holds its text as UTF-8.
  EXPECT_NE(text->find(core::OemToUtf8("Отчёт   Итоги")), std::string::npos);
}

TEST_F(ReportEditorTest, AMissingNestedFormIsToldAndAnotherOpensReadOnlyWhenHeld) {
  core::Owned<tFSCol> nested = SampleForm();
  const std::string nested_name = WriteForm(*nested, "SUB.RWF");
  core::Owned<tFSCol> form = SampleForm();
  auto* sub = Add<tRFReport>(form->Line(2), "Вложенный");
  sub->ReportName = "SUB.RWF";
  auto* missing = Add<tRFReport>(form->Line(2), "Нет");
  missing->ReportName = "NONE.RWF";
  const std::string name = WriteForm(*form);
  const TEvent open = KeyEv(cellui::kbCtrlEnter, cellui::kbShift);
  bool told = false;
  bool nested_read_only = false;
  Drive(name, false,
        {{{KeyEv(kbShiftF2), KeyEv(cellui::kbDown), KeyEv(cellui::kbDown), KeyEv(cellui::kbRight),
           KeyEv(cellui::kbRight), open}},
         {{CommandEv(cellui::cmOK)}, [&] { told = Shown("Не найден файл"); }},
         {{KeyEv(cellui::kbLeft), open}},
         // The nested editor runs modally over the desktop.
         {{KeyEv(cellui::kbEsc)},
          [&] {
            auto* top = ReportWriterOf(cellui::ModalViews().back());
            ASSERT_NE(top, nullptr);
            // The field names the file without a directory, while the opened editor carries the
            // full path.
            EXPECT_EQ(top->FileName, nested_name);
            // Noted here because the nested editor closes before Drive returns.
            nested_read_only = top->ReadOnly;
          }}});
  EXPECT_TRUE(told);
  EXPECT_FALSE(nested_read_only);
}

}  // namespace
}  // namespace reportwriter::testing

namespace reportwriter::testing {
namespace {

TEST_F(ReportEditorTest, AFormThatNoLongerMatchesTheDatabaseIsToldRepairedAndModified) {
  const std::string name = WriteForm(*SampleForm());
  // The departments' table renamed in the stored node paths: the database has no such table.
  std::string bytes;
  ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(), name, &bytes), 0u);
  // The replacement is as long as the original name, so lengths and offsets stored in the file
  // stay right. Searching from the start each time still ends, as the new name does not contain
  // the old one.
  for (size_t at; (at = bytes.find("DEPT")) != std::string::npos;) bytes.replace(at, 4, "NOPE");
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), name, bytes), 0u);
  bool told = false;
  std::vector<Step> steps = {{{CommandEv(cellui::cmOK)}, [&] { told = Shown("Отчет не соответствует структуре БД!"); }}};
  // The message comes up while OpenReportFile is still running, so the script that answers it must
  // be in place before the call.
  RunSteps(steps, [&] {
    cellui::tWindow* window = OpenReportFile(name, false);
    editor = ReportWriterOf(window);
    EXPECT_TRUE(editor->Modified);
    EXPECT_EQ(editor->Form->Nodes()->Count(), 1);
    // The editor goes away with its window, so the fixture's pointer is cleared before it would
    // dangle.
    editor = nullptr;
    cellui::DestroyView(window);
  });
  EXPECT_TRUE(told);
}

}  // namespace
}  // namespace reportwriter::testing

namespace reportwriter::testing {
namespace {

TEST_F(ReportEditorTest, TheFieldDialogsNestedFormOpensInAnEditorOfItsOwn) {
  const std::string nested = WriteForm(*SampleForm(), "SUB.RWF");
  core::Owned<tFSCol> form = SampleForm();
  // No file is written under this name; the form just carries a path in the directory where
  // SUB.RWF lies, while the cases pass bare names.
  form->FileName = dir_ / "MAIN.RWF";
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {{"SUB.RWF", "Отчёт   Итоги"}, {"NONE.RWF", "Не найден файл"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool shown = false;
    // Esc ends either outcome, the nested editor or the message about the missing file.
    RunSteps({{{KeyEv(cellui::kbEsc)}, [&] { shown = Shown(c.shown); }}}, [&] { OpenSubRWF(*form, c.name); });
    EXPECT_TRUE(shown);
  }
}

// A form file whose body, or a line's field, is an editor window (which opens the form file it
// names as it loads) is refused at the window's stored tag, before any window is made.
TEST_F(ReportEditorTest, AFormFileHoldingAnEditorWindowIsRefusedBeforeTheWindowIsMade) {
  InitReportEditorTypes();
  const std::string inner = WriteForm(*SampleForm(), "INNER.RWF");
  Drive(inner, true, {});
  // The class must be known to the streams, otherwise the refusal below could come from an
  // unregistered name and prove nothing.
  ASSERT_NE(core::IsRegistred(0, "tReportWriter"), nullptr);
  // As the body of the file.
  const std::string crafted = dir_ / "CRAFTED.RWF";
  {
    // The inner scope releases the resource file before it is opened again for reading.
    core::Owned<core::tResourceFile> file(CreateRForm(crafted));
    file->Put(rwf_format::kBodyKey, editor);
  }
  // As a field of a form's line.
  core::Owned<tFSCol> form = SampleForm();
  const std::string in_line = dir_ / "INLINE.RWF";
  {
    core::Owned<core::tResourceFile> file(CreateRForm(in_line));
    form->Line(1)->AtInsert(0, editor);
    file->Put(rwf_format::kBodyKey, form.get());
    // The line holds the editor just long enough to be stored. It must be taken out again because
    // the window still owns it, and the form would otherwise keep a pointer to it after the window
    // closes.
    form->Line(1)->AtDelete(0);
  }
  // The editor had to live until both files were written; from here on only the stored bytes
  // matter.
  CloseWindow();
  for (const std::string& name : {crafted, in_line}) {
    SCOPED_TRACE(name);
    try {
      core::Owned<core::tResourceFile> file;
      tReadResult result;
      core::Owned<tFSCol> got = OpenRForm(name, true, file, result);
      ADD_FAILURE() << "read";
    } catch (const core::EStreamException& e) {
      EXPECT_EQ(e.Status(), core::stGetError);
      EXPECT_EQ(e.Code(), -1);  // refused at its (named) tag, not after a load
    }
  }
}

}  // namespace
}  // namespace reportwriter::testing
