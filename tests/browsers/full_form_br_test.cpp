// The full-form browser over MORVINA's persons: opened by the record browser's full
// information, following its record, redesigned by keys through its dialogs, printed, stored.
#include <gtest/gtest.h>

#include "browsers/full_form_br.h"
#include "browsers/full_form_dialogs.h"
#include "core/memory_stream.h"
#include "tests/browsers/record_browser_fixture.h"

namespace browsers {
namespace {

using testing_support::DynBrowserTest;
using Bytes = std::vector<uint8_t>;
using cellui::TEvent;
using cellui::tRect;
using cellui::testing_support::Key;

class FullFormBrTest : public DynBrowserTest {
 protected:
  void SetUp() override {
    DynBrowserTest::SetUp();
    surname = Field("Фамилия");
    code = Field("КодЛица");
    brw->InfoColumns = {{uint16_t(surname), 0}, {uint16_t(code), 0}};
  }
  int Field(const char* name) { return brw->GetData()->Rec()->FieldFromName(name); }
  tFullFormBr* Open() {
    Command(cmBrwFullInfo);
    auto* w = dynamic_cast<tFullFormWindow*>(brw->FullInfoWindow);
    if (w == nullptr) return nullptr;
    for (cellui::tView* v = w->First(); v != nullptr; v = v->NextView())
      if (auto* f = dynamic_cast<tFullFormBr*>(v)) return f;
    return nullptr;
  }
  static void Idle(cellui::tView* v) {
    TEvent e;
    e.What = cellui::evIdle;
    v->HandleEvent(e);
  }
  static std::string Line(tFullFormBr* f, int n) {
    std::string text;
    f->FormFullStr(n, text);
    return text;
  }
  static std::string Trimmed(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  void Keys(tFullFormBr* f, std::initializer_list<TEvent> keys) {
    for (TEvent k : keys) {
      f->HandleEvent(k);
      root->Pump();
    }
  }
  int surname = 0, code = 0;
};

TEST_F(FullFormBrTest, TheDefaultFormShowsTheLeadingRecordAndFollowsIt) {
  tFullFormBr* f = Open();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Owner->Owner, root);
  // A line per additional field: a gap, the full name, a gap of 2, the value; the closing line.
  ASSERT_EQ(f->Form.size(), 3u);
  dblayer::tIARecord* rec = f->OwnTable()->Rec();
  const tFFStr& first = f->Form[0];
  ASSERT_EQ(first.Els.size(), 5u);
  EXPECT_EQ(first.Els[1].Kind, ffFullName);
  EXPECT_EQ(first.Els[1].Length, std::max<size_t>(10, rec->FullFieldName(surname).size()));
  EXPECT_EQ(first.Els[3].Kind, ffValue);
  EXPECT_EQ(first.Els[3].Flags, uint16_t((rec->FieldViz(surname) & 0xD8) | ffLeft));
  // Values are blank until the idle step reads the record.
  EXPECT_EQ(Line(f, 1).find("Иванов"), std::string::npos);
  Idle(f);
  const std::string name = rec->FullFieldName(surname);
  EXPECT_EQ(Trimmed(Line(f, 1)), " " + name + std::string(first.Els[1].Length - name.size(), ' ') + "  Иванов");
  EXPECT_NE(Line(f, 2).find('1'), std::string::npos);
  // The leading browser's cursor moves: its refresh step tells the window, the next idle step
  // shows the record.
  brw->GoToLine(2);
  for (int i = 0; i < 3; ++i) Idle(brw);
  Idle(f);
  EXPECT_NE(Line(f, 1).find("Петров"), std::string::npos) << Line(f, 1);
  // The window goes with the leading browser's window.
  cellui::DestroyView(win);
  win = nullptr;
  brw = nullptr;
  Idle(f);
  for (cellui::tView* v = root->First(); v != nullptr; v = v->NextView())
    EXPECT_EQ(dynamic_cast<tFullFormWindow*>(v), nullptr);
}

TEST_F(FullFormBrTest, ALeadingBrowserWithoutAdditionalFieldsGivesOnlyTheClosingLine) {
  brw->InfoColumns.clear();
  core::Owned<cellui::tWindow> w(
      GetStFullWindow(tRect{{0, 0}, {60, 20}}, kFullInfoTitle, 0, brw, brw->GetData(), 1));
  ASSERT_NE(w, nullptr);
  tFullFormBr* f = nullptr;
  for (cellui::tView* v = w->First(); v != nullptr; v = v->NextView())
    if (auto* b = dynamic_cast<tFullFormBr*>(v)) f = b;
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Form.size(), 1u);
  // The window is sized to the form: 1 line + 2, the width at least 23.
  EXPECT_EQ(w->Height, 3);
  EXPECT_EQ(w->Width, 23);
  EXPECT_THROW(tFullFormBr(tRect{{0, 0}, {10, 5}}, nullptr, nullptr, nullptr, brw->GetData(), 1), core::EError);
  cellui::DestroyView(w.release());
}

TEST_F(FullFormBrTest, PiecesOfAValueFlowOverTheLinesInOrder) {
  tFullFormBr* f = Open();
  ASSERT_NE(f, nullptr);
  brw->GoToLine(3);  // Сидоров, department 20
  for (int i = 0; i < 3; ++i) Idle(brw);
  const uint16_t dept = uint16_t(Field("КодОтдела"));
  auto piece = [](uint16_t field, uint8_t length) { return tFFEl{ffPiece, field, length, 0, ffLeft, {}}; };
  f->Form = {tFFStr{flConstant, {piece(uint16_t(surname), 3), piece(dept, 1), ClosingElement()}},
             tFFStr{flConstant, {piece(uint16_t(surname), 3), piece(dept, 1), ClosingElement()}},
             tFFStr{flConditional, {piece(uint16_t(surname), 3), ClosingElement()}}, ClosingLine()};
  f->SetFormLimit();
  f->State |= fsReload;
  Idle(f);
  EXPECT_EQ(Line(f, 1), "Сид2 ");
  EXPECT_EQ(Line(f, 2), "оро0 ");
  EXPECT_EQ(Line(f, 3), "в   ");
  EXPECT_TRUE(f->State & fsNotBlank);
  // A conditional line whose pieces are left blank counts as blank.
  f->Form[0].Els[0].Length = 5;
  f->Form[1].Els[0].Length = 5;
  f->ClearData();
  f->SetToData();
  EXPECT_EQ(Trimmed(Line(f, 2)), "ов   0");
  Line(f, 3);
  EXPECT_FALSE(f->State & fsNotBlank);
}

TEST_F(FullFormBrTest, LinesAndElementsAreRedesignedByKeys) {
  tFullFormBr* f = Open();
  ASSERT_NE(f, nullptr);
  std::vector<std::string> asked;
  bool answer = false;
  tFullFormDialogs dialogs;
  dialogs.Line = [&](tFFStr& line, dblayer::tIARecord*) {
    asked.push_back("line");
    line.Type = flPageHead;
    line.Els.insert(line.Els.begin(), tFFEl{ffText, 0, 4, 0, ffConstText | ffLeft, "ab"});
    return true;
  };
  dialogs.Field = [&](tFFDlgRec& rec, dblayer::tIARecord*) {
    asked.push_back("field");
    rec.Kind = ffGap;
    rec.Length = 3;
    return true;
  };
  dialogs.Confirm = [&](const std::string& text) {
    asked.push_back(text);
    return answer;
  };
  ScopedFullFormDialogs scoped(dialogs);
  // Line mode: Ins adds a line before the current one.
  Keys(f, {Key(cellui::kbIns)});
  ASSERT_EQ(f->Form.size(), 4u);
  EXPECT_EQ(f->Form[0].Type, flPageHead);
  EXPECT_EQ(f->Form[0].Els.back(), ClosingElement()) << "the closing element stays last";
  // Alt+D duplicates, Ctrl+Del asks and keeps the line on No, deletes it on Yes.
  Keys(f, {Key(0x2000)});
  EXPECT_EQ(f->Form.size(), 5u);
  Keys(f, {Key(cellui::kbCtrlDel)});
  EXPECT_EQ(f->Form.size(), 5u);
  answer = true;
  Keys(f, {Key(cellui::kbCtrlDel)});
  EXPECT_EQ(f->Form.size(), 4u);
  // The closing line is never changed or deleted.
  f->GoToLine(int32_t(f->Form.size()));
  Keys(f, {Key(cellui::kbCtrlDel), Key(cellui::kbCtrlEnter)});
  EXPECT_EQ(f->Form.size(), 4u);
  EXPECT_EQ(asked, (std::vector<std::string>{"line", kAskDeleteLine, kAskDeleteLine}));
  // Field mode (Shift+F2) on the second line (the default surname line).
  f->GoToLine(2);
  Keys(f, {Key(0x5500)});
  ASSERT_TRUE(f->FieldMode());
  EXPECT_EQ(f->CurrentElement, 1);
  tFFStr& line = f->Form[1];
  const tFFStr before = line;
  // Shift+Right widens the gap, Shift+Left twice narrows it to 1 and no further.
  Keys(f, {Key(cellui::kbRight, cellui::kbShift)});
  EXPECT_EQ(line.Els[0].Length, 2);
  Keys(f, {Key(cellui::kbLeft, cellui::kbShift), Key(cellui::kbLeft, cellui::kbShift)});
  EXPECT_EQ(line.Els[0].Length, 1);
  // Ctrl+Right carries the element right and the cursor with it; never past the closing one.
  Keys(f, {Key(cellui::kbCtrlRight)});
  EXPECT_EQ(line.Els[1], before.Els[0]);
  EXPECT_EQ(f->CurrentElement, 2);
  Keys(f, {Key(cellui::kbEnd)});
  EXPECT_EQ(f->CurrentElement, 5);
  Keys(f, {Key(cellui::kbCtrlLeft), Key(cellui::kbLeft), Key(cellui::kbCtrlRight)});
  EXPECT_EQ(line.Els.back(), ClosingElement());
  EXPECT_EQ(f->CurrentElement, 4) << "the element before the closing one stays";
  // Ins on the closing element adds before it; the dialog's "Пусто" gives field 0.
  Keys(f, {Key(cellui::kbEnd), Key(cellui::kbIns)});
  ASSERT_EQ(line.Els.size(), 6u);
  EXPECT_EQ(line.Els[4], (tFFEl{ffGap, 0, 3, 0, ffLeft, {}}));
  EXPECT_EQ(line.Els.back(), ClosingElement());
  // Shift+F2 again: line mode, the column range from 0.
  Keys(f, {Key(0x5500)});
  EXPECT_FALSE(f->FieldMode());
  EXPECT_EQ(f->Delta.X, 0);
  EXPECT_EQ(f->Limit.X, f->FormWidth());
}

TEST_F(FullFormBrTest, ChangingALineWithTheSameElementsKeepsOnlyItsType) {
  tFullFormBr* f = Open();
  ASSERT_NE(f, nullptr);
  const tFFStr before = f->Form[0];
  tFullFormDialogs dialogs;
  dialogs.Line = [](tFFStr& line, dblayer::tIARecord*) {
    line.Type = flFormFoot;
    return true;
  };
  ScopedFullFormDialogs scoped(dialogs);
  Keys(f, {Key(cellui::kbCtrlEnter)});
  EXPECT_EQ(f->Form[0].Type, flFormFoot);
  EXPECT_TRUE(EqualFFStr(f->Form[0], before));
}

TEST_F(FullFormBrTest, ABlockOfLinesIsCopiedInFrontOfTheCurrentLine) {
  tFullFormBr* f = Open();
  ASSERT_NE(f, nullptr);
  const tFFStr a = f->Form[0], b = f->Form[1];
  // The block over both lines and the closing one: the closing line is not copied.
  f->BlockStartLine = 1;
  f->BlockEndLine = 3;
  f->BlockShown = 1;
  f->GoToLine(2);
  f->CopyBlock();
  ASSERT_EQ(f->Form.size(), 5u);
  EXPECT_TRUE(EqualFFStr(f->Form[1], a));
  EXPECT_TRUE(EqualFFStr(f->Form[2], b));
  EXPECT_TRUE(EqualFFStr(f->Form[3], b));
  EXPECT_EQ(f->BlockStartLine, 2);
  EXPECT_EQ(f->BlockEndLine, 3);
}

TEST_F(FullFormBrTest, APrintoutHasAFormPerRecordAndLeavesBlankConditionalLinesOut) {
  tFullFormBr* f = Open();
  ASSERT_NE(f, nullptr);
  const uint16_t dept = uint16_t(Field("КодОтдела"));
  auto value = [](uint16_t field) { return tFFEl{ffValue, field, 8, 0, ffLeft, {}}; };
  auto piece = [](uint16_t field) { return tFFEl{ffPiece, field, 8, 0, ffLeft, {}}; };
  auto text = [](const char* t) {
    return tFFEl{ffText, 0, uint8_t(std::string(t).size()), 0, ffConstText | ffLeft, t};
  };
  // The surname's first piece takes it whole: the conditional line of its second piece is
  // blank for every record and left out; the department's conditional line is printed.
  f->Form = {tFFStr{flFormHead, {text("Лица"), ClosingElement()}},
             tFFStr{flPageHead, {text("--"), ClosingElement()}},
             tFFStr{flConstant, {piece(uint16_t(surname)), ClosingElement()}},
             tFFStr{flConditional, {text("ещё "), piece(uint16_t(surname)), ClosingElement()}},
             tFFStr{flConditional, {text("отдел "), value(dept), ClosingElement()}},
             tFFStr{flFormFoot, {text("конец"), ClosingElement()}},
             ClosingLine()};
  f->SetFormLimit();
  std::vector<std::string> out, informed;
  tFullFormDialogs dialogs;
  dialogs.Inform = [&](const std::string& t) { informed.push_back(t); };
  ScopedFullFormDialogs scoped(dialogs);
  grTPlainDoc doc([&](uint16_t part, grTAbsDoc& d) { return f->InSideImport(part, d, nullptr, nullptr); },
                  [&](std::string_view l) {
                    out.emplace_back(l);
                    return true;
                  });
  doc.PageLength = 60;
  doc.Activate();
  EXPECT_TRUE(f->InSideImport(kDocBody, doc, nullptr, nullptr));
  doc.Deactivate();
  EXPECT_EQ(out, (std::vector<std::string>{"Лица", "--", "Иванов", "отдел 10", "Петров", "отдел 10", "Сидоров",
                                           "отдел 20", "конец"}));
  // A page shorter than the form refuses with its message.
  grTPlainDoc small(nullptr, [](std::string_view) { return true; });
  small.PageLength = 3;
  EXPECT_FALSE(f->InSideImport(kDocBody, small, nullptr, nullptr));
  EXPECT_EQ(informed, (std::vector<std::string>{kMsgPageTooShort}));
}

TEST_F(FullFormBrTest, TheBrowserIsStoredWithItsTableAndForm) {
  tFullFormBr* f = Open();
  ASSERT_NE(f, nullptr);
  f->Form.erase(f->Form.begin() + 1);  // the surname's line only
  core::tRamStream s(64, 1024);
  f->Store(s);
  Bytes all(size_t(s.GetSize()));
  s.Seek(0);
  s.ReadRaw(all.data(), all.size());
  core::tRamStream base(64, 1024);
  f->tBrowser::Store(base);
  const size_t at = size_t(base.GetSize());
  const std::string data = f->OwnTable()->DataFName();
  ASSERT_GT(all.size(), at + 2 + data.size());
  EXPECT_EQ(all[at], 131);
  EXPECT_EQ(all[at + 1], data.size());
  EXPECT_EQ(std::string(all.begin() + std::ptrdiff_t(at + 2), all.begin() + std::ptrdiff_t(at + 2 + data.size())), data);
  // The form's bytes close the block.
  const tFFEl& name = f->Form[0].Els[1];
  const tFFEl& value = f->Form[0].Els[3];
  auto shorts = [](Bytes& b, const std::string& t) {
    b.push_back(uint8_t(t.size()));
    b.insert(b.end(), t.begin(), t.end());
  };
  Bytes form{1, 0, flConstant, 4, 0, ffGap, 1, 0, 0, 0, ffFullName, name.Length, 0, 0x01, 0x00};
  shorts(form, "Фамилия");
  shorts(form, data);
  form.push_back(1);
  form.insert(form.end(), {ffGap, 2, 0, 0, 0, ffValue, value.Length, value.Decimals, uint8_t(value.Flags),
                           uint8_t(value.Flags >> 8)});
  shorts(form, "Фамилия");
  shorts(form, data);
  form.push_back(1);
  ASSERT_GE(all.size(), form.size());
  EXPECT_EQ(Bytes(all.end() - std::ptrdiff_t(form.size()), all.end()), form);
  // Read back: the table and the form; an old form without bit 7 has neither.
  tFullFormBr loaded;
  s.Seek(0);
  loaded.Load(s);
  EXPECT_EQ(s.GetPos(), s.GetSize());
  ASSERT_NE(loaded.OwnTable(), nullptr);
  ASSERT_EQ(loaded.Form.size(), 2u);
  EXPECT_TRUE(EqualFFStr(loaded.Form[0], f->Form[0]));
  Bytes old(all.begin(), all.begin() + std::ptrdiff_t(at));
  old.insert(old.end(), {0x05, 0x00});
  core::tRamStream o(64, 1024);
  o.WriteRaw(old.data(), old.size());
  o.Seek(0);
  tFullFormBr older;
  older.Load(o);
  EXPECT_EQ(o.GetPos(), o.GetSize());
  EXPECT_EQ(older.Form.size(), 1u);
  EXPECT_EQ(older.OwnTable(), nullptr);
  // Cut anywhere inside the form: the stream's error.
  for (size_t cut : {at + 1, at + 5, all.size() - 3}) {
    core::tRamStream c(64, 1024);
    c.WriteRaw(all.data(), cut);
    c.Seek(0);
    tFullFormBr damaged;
    EXPECT_THROW(damaged.Load(c), core::EStreamException) << cut;
  }
}

}  // namespace
}  // namespace browsers
