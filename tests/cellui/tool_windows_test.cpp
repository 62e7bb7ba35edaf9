/*
 * Drives the calculator and the calendar as a user would, and checks their stored form. Single
 * views are fed keys or clicks directly, while whole windows are loaded from resources and run
 * through root. Input for a modal run must be queued before ExecView, which returns only once a
 * key closes the window. The last test damages the stored bytes of both windows to check how
 * loading fails.
 */
#include "core/dates.h"
#include "core/embedded_resources.h"
#include "lists_fixture.h"

namespace cellui {
namespace {

using testing_support::Key;
using testing_support::ListsTest;
using testing_support::Mouse;

// The high byte is the key's scan code and the low byte its character, which is zero for an arrow.
constexpr uint16_t kEnter = 0x1C0D, kEsc = 0x011B, kLeft = 0x4B00;

// Sign is checked apart from Number because a minus can sit in either. The ` key sets Sign and
// leaves "4" alone, while the computed 5-8 gives the Number "-3" with a blank Sign.
struct CalcCase {
  const char* keys;
  const char* number;
  char sign;
};

TEST_F(ListsTest, CalculatorKeys) {
  // A percent after + is taken of the first operand: 200+5% adds 10 and gives 210, while 200*5%
  // gives 10 itself. After a division by zero, further keys are ignored until C or byte 0x91
  // clears the display. The literal is split after \x91 because the hex escape would otherwise
  // swallow the 4.
  const CalcCase cases[] = {
      {"7+3=", "10", ' '},
      {"7+3=*2=", "20", ' '},
      {"200+5%", "210", ' '},
      {"200*5%", "10", ' '},
      {"1/3=", "0.3333333333", ' '},
      {"1/0=", "Ошибка", ' '},
      {"1/0=5+9=`", "Ошибка", ' '},
      {"1/0=C", "0", ' '},
      {"1/0=\x91" "4", "4", ' '},
      {"5-8=", "-3", ' '},
      {"1234567890123456", "123456789012345", ' '},
      {"12\x08\x08\x08", "0", ' '},
      {"1.5.5", "1.55", ' '},
      {"4`", "4", '-'},
      {"4`*2=", "-8", ' '},
  };
  for (const CalcCase& c : cases) {
    TCalcDisplay d(tRect{{0, 0}, {18, 1}});
    Type(&d, c.keys);
    EXPECT_EQ(d.Number, c.number) << c.keys;
    EXPECT_EQ(d.Sign, c.sign) << c.keys;
  }
  TCalcDisplay d(tRect{{0, 0}, {18, 1}});
  Type(&d, "-");
  EXPECT_EQ(d.Operator, '-') << "with nothing typed only the operator changes";
  EXPECT_EQ(d.Number, "0");
  EXPECT_EQ(d.CalcState, csFirst);
}

// The tail is 25 bytes: the state at 0, the number's length at 1 with room for 15 characters after
// it, the sign at 17, the operator at 18, and six skipped bytes from 19.
TEST_F(ListsTest, CalculatorDisplayDrawsRightAlignedAndStoresItsFields) {
  TCalcDisplay d(tRect{{0, 0}, {18, 1}});
  const Bytes stored = {0, 1, '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ' ', '=',
                        0, 1, '0', 0, 0, 0};
  EXPECT_EQ(Tail(d), stored);
  Bytes loaded_form = stored;
  loaded_form[0] = csValid;
  loaded_form[1] = 2;
  loaded_form[3] = '5';
  loaded_form[17] = '-';
  loaded_form[18] = '+';
  loaded_form[19] = 0x33;  // the skipped copy is not read
  TCalcDisplay e;
  LoadTail(d, loaded_form, e);
  EXPECT_EQ(e.Number, "05");
  EXPECT_EQ(e.Sign, '-');
  EXPECT_EQ(e.Operator, '+');
  EXPECT_EQ(e.CalcState, csValid);
  // A length of 16 is one more than the 15 characters there is room for, so loading must refuse
  // it. The 20-byte cut ends inside the skipped copy: its values don't matter, but its bytes must
  // be there.
  Bytes long_number = stored;
  long_number[1] = 16;
  EXPECT_THROW(LoadTail(d, long_number, e), core::EStreamException);
  EXPECT_THROW(LoadTail(d, Bytes(stored.begin(), stored.begin() + 20), e), core::EStreamException);

  TCalcHistory history(tRect{{20, 2}, {23, 3}}, kCalcHistoryId, nullptr);
  EXPECT_EQ(Tail(history), (Bytes{0, 0, 123, 0}));
  // The calendar adds nothing to a view's stored data, so its date is not kept in the stream.
  TCalendarView calendar(tRect{{1, 1}, {21, 9}});
  EXPECT_EQ(Tail(calendar), Bytes{});

  auto* shown = new TCalcDisplay(tRect{{2, 2}, {20, 3}});
  root->Insert(shown);
  Type(shown, "5-8=");
  // The 18 columns are 15 blanks, "-3" and a last column that stays empty.
  EXPECT_EQ(root->Chars(2, 2, 18), std::string(15, ' ') + "-3 ");
}

TEST_F(ListsTest, LoadedCalculatorMatchesItsLayout) {
  // The rows and columns mirror the buttons on screen; the fifth character of each row is the
  // terminator.
  const char kKeys[5][5] = {"C\x1B%\xF1", "789/", "456*", "123-", "0.=+"};
  TCalculator* w = GetCalculatorWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Title, "Калькулятор");
  EXPECT_EQ(w->HelpCtx, 1500);
  EXPECT_EQ(w->Width, 24);
  EXPECT_EQ(w->Height, 15);
  EXPECT_NE(w->Frame, nullptr);
  int buttons = 0;
  TCalcDisplay* display = nullptr;
  TCalcHistory* history = nullptr;
  for (tView* v = w->First(); v != nullptr; v = v->NextView()) {
    if (auto* b = dynamic_cast<tButton*>(v)) {
      ++buttons;
      // Buttons stand 5 columns and 2 rows apart, starting at 2,4. One at Left 12, Top 8 gives
      // column 2, row 2, which is '6'. The range check must come before kKeys is indexed.
      const int col = (b->Left - 2) / 5, row = (b->Top - 4) / 2;
      ASSERT_TRUE(col >= 0 && col < 4 && row >= 0 && row < 5);
      EXPECT_EQ(b->Caption, std::string(1, kKeys[row][col]));
      EXPECT_EQ(b->Command, cmCalcButton);
      EXPECT_EQ(b->ButtonFlags, bfBroadcast);
      EXPECT_EQ(b->Options, 0x34u);
      EXPECT_EQ(b->IsDefault, 0);
      // Two values are packed into one check: 52 is 5 wide and 2 high. Likewise 218 below is Left
      // 2, Width 18, and 2003 is Left 20, Width 3.
      EXPECT_EQ(b->Width * 10 + b->Height, 52);
    }
    if (auto* d = dynamic_cast<TCalcDisplay*>(v)) display = d;
    if (auto* h = dynamic_cast<TCalcHistory*>(v)) history = h;
  }
  EXPECT_EQ(buttons, 20);
  ASSERT_NE(display, nullptr);
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->HistoryId, kCalcHistoryId);
  EXPECT_EQ(history->Display, display);
  EXPECT_EQ(display->Left * 100 + display->Width, 218);
  EXPECT_TRUE(display->Options & ofSelectable);
  EXPECT_EQ(display->Number, "0");
  EXPECT_EQ(display->Operator, '=');
  EXPECT_EQ(history->Left * 100 + history->Width, 2003);
  DestroyView(w);
}

TEST_F(ListsTest, CalculatorRunsOnButtonsKeysAndItsHistory) {
  TCalculator* w = GetCalculatorWindow();
  ASSERT_NE(w, nullptr);
  root->Insert(w);
  TCalcDisplay* display = nullptr;
  TCalcHistory* history = nullptr;
  std::vector<tButton*> buttons;
  for (tView* v = w->First(); v != nullptr; v = v->NextView()) {
    if (auto* d = dynamic_cast<TCalcDisplay*>(v)) display = d;
    if (auto* h = dynamic_cast<TCalcHistory*>(v)) history = h;
    if (auto* b = dynamic_cast<tButton*>(v)) buttons.push_back(b);
  }
  ASSERT_TRUE(display && history);
  auto press = [&](char caption) {
    for (tButton* b : buttons)
      if (b->Caption[0] == caption) b->Press();
  };
  press('7');
  press('+');
  // These keys wait in the queue until ExecView reads them. Enter both completes 7+3 and closes
  // the window with cmOK.
  root->Push(Key('3'));
  root->Push(Key(kEnter));
  EXPECT_EQ(root->ExecView(w), cmOK);
  EXPECT_EQ(display->Number, "10");
  Message(root, evBroadcast, cmRecordHistory, 0);
  EXPECT_EQ(HistoryStr(kCalcHistoryId, 0), "10");

  HistoryAdd(kCalcHistoryId, "-42");
  HistoryAdd(kCalcHistoryId, "10");
  // The list opened by the command reads this Enter, so it must be queued first. It picks "-42",
  // although "10" was added later. A recalled value is split into Sign '-' and Number "42", unlike
  // a computed negative, which keeps its minus in Number.
  root->Push(Key(kEnter));
  TEvent open = testing_support::Command(cmCalcOpenHistory);
  history->HandleEvent(open);
  EXPECT_EQ(open.What, evNothing);
  EXPECT_EQ(display->Sign, '-');
  EXPECT_EQ(display->Number, "42");
  EXPECT_EQ(display->CalcState, csValid);

  root->Push(Key(kEsc));
  EXPECT_EQ(root->ExecView(w), cmCancel);
  DestroyView(w);
}

TEST_F(ListsTest, CalendarShowsFebruary2008) {
  auto* view = new TCalendarView(tRect{{0, 0}, {20, 8}});
  root->Insert(view);
  view->SetToDate(core::DMYtoDate(15, 2, 2008));
  const char* rows[] = {"Февраль   2008 \x1E  \x1F ",
                        "Пн Вт Ср Чт Пт Сб Вс",
                        "             1  2  3",
                        " 4  5  6  7  8  9 10",
                        "11 12 13 14 15 16 17",
                        "18 19 20 21 22 23 24",
                        "25 26 27 28 29      ",
                        "                    "};
  for (int y = 0; y < 8; ++y) EXPECT_EQ(root->Chars(0, y, 20), rows[y]) << y;
  // Day cells are three columns wide, so column 12 of row 4 is the fifth cell, the 15th. Its
  // neighbours, the 14th at column 9 and the 16th at 15, share the ordinary colour.
  EXPECT_NE(root->Attr(12, 4), root->Attr(9, 4)) << "the chosen day";
  EXPECT_EQ(root->Attr(15, 4), root->Attr(9, 4));
  // Parts 0, 1 and 2 are day, month and year: 15 * 10000 + 2 * 1000 + 2008 - 2008 is 152000.
  EXPECT_EQ(view->GetDatePart(0) * 10000 + view->GetDatePart(1) * 1000 + view->GetDatePart(2) - 2008,
            152000);
}

TEST_F(ListsTest, CalendarStepsByArrowsKeysAndClicks) {
  auto* view = new TCalendarView(tRect{{1, 1}, {21, 9}});
  root->Insert(view);
  view->Select();
  view->SetToDate(core::DMYtoDate(10, 1, 2008));
  // The view starts at column 1, so 16 hits the header arrow in its column 15, which goes a month
  // forward. The click at 19 hits the one in column 18, which goes back.
  root->Push(Mouse(evMouseDown, 16, 1));
  root->Pump();
  EXPECT_EQ(view->CurrentDate, core::DMYtoDate(10, 2, 2008));
  root->Push(Mouse(evMouseDown, 19, 1));
  root->Pump();
  EXPECT_EQ(view->CurrentDate, core::DMYtoDate(10, 1, 2008));
  // 1 January 2008 was a Tuesday: the first row's second cell.
  root->Push(Mouse(evMouseDown, 1 + 4, 3));
  root->Pump();
  EXPECT_EQ(view->CurrentDate, core::DMYtoDate(1, 1, 2008));
  root->Push(Mouse(evMouseDown, 1 + 1, 3));
  root->Pump();
  EXPECT_EQ(view->CurrentDate, core::DMYtoDate(1, 1, 2008)) << "a cell outside the month";

  view->SetToDate(core::DMYtoDate(1, 3, 2008));
  TEvent left = Key(kLeft);
  view->HandleEvent(left);
  EXPECT_EQ(view->CurrentDate, core::DMYtoDate(29, 2, 2008));
  EXPECT_EQ(left.What, evNothing);
  // Each step starts from the date the one before left, so the order matters. '+' and 0x5100 move
  // a month forward and back; 0x5000 and 0x4800 move a week, 29 February to 7 March and back.
  const struct {
    uint16_t key;
    uint16_t date;
  } steps[] = {{'+', core::DMYtoDate(29, 3, 2008)}, {0x5100, core::DMYtoDate(29, 2, 2008)},
               {0x5000, core::DMYtoDate(7, 3, 2008)}, {0x4800, core::DMYtoDate(29, 2, 2008)}};
  for (const auto& s : steps) {
    TEvent e = Key(s.key);
    view->HandleEvent(e);
    EXPECT_EQ(view->CurrentDate, s.date) << s.key;
  }
  view->SetToDate(core::kLastOrdinaryDate);
  TEvent right = Key(0x4D00);
  view->HandleEvent(right);
  EXPECT_EQ(view->CurrentDate, core::kLastOrdinaryDate) << "past the last date is refused";
}

TEST_F(ListsTest, LoadedCalendarShowsTodayAndEndsOnEsc) {
  TCalendarWindow* w = GetCalendarWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Title, "Календарь");
  EXPECT_EQ(w->HelpCtx, 1510);
  EXPECT_EQ(w->Width * 100 + w->Height, 2210);
  // The calendar must already be the window's current view after loading, or keys would not reach
  // it.
  auto* view = dynamic_cast<TCalendarView*>(w->Current);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->CurrentDate, core::Today());
  EXPECT_EQ(view->Left * 100 + view->Width, 120);
  root->Insert(w);
  root->Push(Key(kEsc));
  EXPECT_EQ(root->ExecView(w), cmCancel);
  DestroyView(w);
}

// Every cut of the stored windows raises a stream error; a changed byte loads or raises,
// never crashes.
TEST_F(ListsTest, DamagedToolWindowsGiveStreamErrors) {
  for (const char* name : {"CALCULATOR", "CALENDAR"}) {
    std::unique_ptr<core::tStream> stored(core::GetForLoad(core::kMainInstance, name, true));
    Bytes bytes = StreamBytes(*stored);
    // Without this, an empty resource would let both loops below pass with nothing tried.
    ASSERT_GT(bytes.size(), 100u);
    for (size_t n = 0; n < bytes.size(); ++n) {
      auto s = StreamOf(Bytes(bytes.begin(), bytes.begin() + long(n)));
      EXPECT_THROW(DestroyView(static_cast<tView*>(s->Get())), core::EStreamException)
          << name << " cut at " << n;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
      Bytes changed = bytes;
      // XOR with a nonzero value changes every byte it meets, whatever that byte held, and each
      // round starts from an undamaged copy.
      changed[i] ^= 0xA5;
      auto s = StreamOf(changed);
      core::tSObject* object = nullptr;
      try {
        object = s->Get();
      } catch (const std::exception&) {
      }
      // The pointer stays null when Get raises, so only an object that did load is disposed of.
      if (object != nullptr) core::DisposeObject(object);
    }
  }
}

}  // namespace
}  // namespace cellui
