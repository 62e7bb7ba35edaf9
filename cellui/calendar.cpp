// The calendar window: a month of days, moved by keys and the arrows of its title row.
//
// The view stores only its view part; a loaded calendar shows today.
#include <cstdio>

#include "cellui/cellui.h"
#include "core/embedded_resources.h"
#include "core/res_strings.h"

namespace cellui {

// CurrentDate is the only state of the calendar: Draw works out the whole month from it, and keys
// and mouse clicks change it and redraw. Draw and HandleEvent share one grid formula and the same
// column and row constants, so a change to the layout has to be made in both. The view consumes
// the keys it knows; the window around it turns Esc and Enter into events and ends a modal run on
// the closing commands.
VT_DEFINE_CLASS(TCalendarView, tView, 180)
VT_DEFINE_CLASS(TCalendarWindow, tWindow, 181)

namespace {
constexpr int kNextMonthColumn = 15;
constexpr int kPreviousMonthColumn = 18;
constexpr int kFirstWeekRow = 2;
// Six rows are needed: a month of 31 days whose first day falls in the last column reaches cell
// 37, and five rows have only 35.
constexpr int kWeeks = 6;
constexpr uint16_t kTextColor = 6;
constexpr uint16_t kChosenColor = 7;
}  // namespace

TCalendarView::TCalendarView() = default;

TCalendarView::TCalendarView(const tRect& bounds) : tView(bounds) {
  Options |= ofSelectable;
  // Lets the month go on changing while the mouse button is held on a title arrow.
  EventMask |= evMouseAuto;
  CurrentDate = core::Today();
}

void TCalendarView::Load(core::tStream& s) {
  tView::Load(s);
  // The constructor used for loading leaves CurrentDate at 0, so the date is set here.
  CurrentDate = core::Today();
}

void TCalendarView::SetToDate(uint16_t date) {
  CurrentDate = date == core::kEmptyDate ? core::Today() : date;
  DrawView();
}

int TCalendarView::GetDatePart(int kind) const {
  int32_t d = 0, m = 0, y = 0;
  core::DateToDMY(CurrentDate, d, m, y);
  // A kind other than 0 and 1 gives the year.
  return kind == 0 ? d : kind == 1 ? m : y;
}

void TCalendarView::Draw() {
  if (Width <= 0 || Height <= 0) return;
  const uint8_t text = uint8_t(GetColor(kTextColor));
  const uint8_t chosen = uint8_t(GetColor(kChosenColor));
  int32_t day = 0, month = 0, year = 0;
  core::DateToDMY(CurrentDate, day, month, year);
  // Keeps the month name's resource number within the twelve names if the date does not decode to
  // a real month.
  if (month < 1 || month > 12) month = 1;
  // A week takes 21 cells; the last blank falls off a view of 20.
  std::vector<uint16_t> line(size_t(Width) + kMaxCells);
  auto put = [&](int y) { WriteLine(0, y, Width, 1, line.data()); };
  char title[64];
  const std::string name =
      core::LoadResString(core::ResString(uint32_t(core::kSLongMonthNameJan + month - 1)));
  // Ten cells of name, four of year and a blank put the arrows at columns 15 and 18, where
  // HandleEvent expects them. A longer name would push them to the right.
  std::snprintf(title, sizeof title, "%-10s%4d \036  \037", name.c_str(), int(year));
  MoveChar(line.data(), ' ', text, Width);
  MoveStr(line.data(), std::string(title).substr(0, size_t(Width)), text);
  put(0);
  MoveChar(line.data(), ' ', text, Width);
  MoveStr(line.data(), std::string("Пн Вт Ср Чт Пт Сб Вс").substr(0, size_t(Width)), text);
  if (Height > 1) put(1);
  // The column of the month's first day, counted from 0.
  const int first = core::DayOfWeekR(core::DMYtoDate(1, month, year));
  const int days = core::DaysInMonth(month, year);
  for (int week = 0; week < kWeeks && kFirstWeekRow + week < Height; ++week) {
    MoveChar(line.data(), ' ', text, Width);
    for (int wd = 0; wd < 7; ++wd) {
      // With first = 2 the top row gives -1 and 0 for its two leading cells, which stay blank, and
      // day 1 falls in the third column.
      const int d = week * 7 + wd + 1 - first;
      if (d < 1 || d > days) continue;
      char cell[16];
      std::snprintf(cell, sizeof cell, "%2d ", d);
      // Three cells per day, so the chosen colour also covers the blank after the number.
      MoveStr(&line[size_t(wd) * 3], cell, d == day ? chosen : text);
    }
    put(kFirstWeekRow + week);
  }
}

// CurrentDate changes only when the new date passes the checks; at the end of the date range the
// calendar stays where it is.
bool TCalendarView::Step(int days, int months) {
  const uint16_t next = core::IncDate(CurrentDate, days, months, 0);
  if (next == core::kEmptyDate || next == 0) return false;
  int32_t d = 0, m = 0, y = 0;
  core::DateToDMY(next, d, m, y);
  if (!core::ValidDate(d, m, y)) return false;
  CurrentDate = next;
  return true;
}

void TCalendarView::HandleEvent(TEvent& e) {
  tView::HandleEvent(e);
  // Tested after the base class has seen the event; an unselected calendar leaves keys and clicks
  // to others.
  if (!GetState(sfSelected)) return;
  bool handled = false;
  if (e.What == evMouseDown || e.What == evMouseAuto) {
    tPoint p;
    MakeLocal({int16_t(e.X), int16_t(e.Y)}, p);
    if (p.Y == 0 && p.X == kNextMonthColumn) {
      Step(0, 1);
      handled = true;
    } else if (p.Y == 0 && p.X == kPreviousMonthColumn) {
      Step(0, -1);
      handled = true;
    } else if (p.X >= 0 && p.X <= 19 && p.Y >= kFirstWeekRow && p.Y < kFirstWeekRow + kWeeks) {
      int32_t day = 0, month = 0, year = 0;
      core::DateToDMY(CurrentDate, day, month, year);
      const int first = core::DayOfWeekR(core::DMYtoDate(1, month, year));
      // The formula of Draw turned round: with first = 2, a click at column 7, row 3 gives 2 + 7 +
      // 1 - 2 = 8. A click on a blank cell leaves the date alone but is still consumed.
      const int d = p.X / 3 + 7 * (p.Y - kFirstWeekRow) + 1 - first;
      if (p.X / 3 < 7 && d >= 1 && d <= core::DaysInMonth(month, year))
        CurrentDate = core::DMYtoDate(d, month, year);
      handled = true;
    }
  } else if (e.What == evKeyDown) {
    handled = true;
    const char ch = char(e.KeyCode & 0xFF);
    // Compared by character and before the key codes, so '+' and '-' work whichever key produces
    // them.
    if (ch == '+') Step(0, 1);
    else if (ch == '-') Step(0, -1);
    else switch (e.KeyCode) {
      // PgUp goes forward a month, as '+' does, while Up goes back a week.
      case kbPgUp: Step(0, 1); break;
      case kbPgDn: Step(0, -1); break;
      case kbUp: Step(-7, 0); break;
      case kbDown: Step(7, 0); break;
      case kbLeft: Step(-1, 0); break;
      case kbRight: Step(1, 0); break;
      // The event stays uncleared, which is how Esc and Enter get through to the window's handler.
      default: handled = false;
    }
  }
  if (handled) {
    ClearEvent(e);
    DrawView();
  }
}

TCalendarWindow::TCalendarWindow() = default;

TCalendarWindow::TCalendarWindow(const tRect& bounds) : tWindow(bounds, "Календарь", 0) {}

void TCalendarWindow::HandleEvent(TEvent& e) {
  // The base class and the views inside go first; the tests below see only what they left
  // uncleared.
  tWindow::HandleEvent(e);
  if (e.What == evKeyDown && (e.KeyCode == kbEsc || e.KeyCode == kbEnter)) {
    TEvent put;
    put.What = e.KeyCode == kbEsc ? uint16_t(evCommand) : uint16_t(evBroadcast);
    put.Command = e.KeyCode == kbEsc ? uint16_t(cmCancel) : uint16_t(cmDefault);
    // Neither key ends the run directly. Esc puts cmCancel in the queue, and when it comes back as
    // a command the branch below ends a modal run with it.
    PutEvent(put);
    ClearEvent(e);
  } else if (e.What == evCommand && e.Command >= cmOK && e.Command <= 13 && (State & sfModal)) {
    EndModal(e.Command);
    ClearEvent(e);
  }
}

TCalendarWindow* BuildCalendarWindow() {
  auto* w = new TCalendarWindow(tRect{{0, 0}, {22, 10}});
  w->HelpCtx = 1510;
  // 20 by 8 cells inside the frame: the title, the weekday names and six weeks.
  auto* view = new TCalendarView(tRect{{1, 1}, {21, 9}});
  w->tInsert(view);
  view->Select();
  return w;
}

TCalendarWindow* GetCalendarWindow() {
  core::tSObject* object = core::Get(core::kMainInstance, "Calendar", false);
  auto* w = dynamic_cast<TCalendarWindow*>(object);
  // The cast gives null for an object of another class, which is freed here because the caller
  // never sees it.
  if (w == nullptr && object != nullptr) core::DisposeObject(object);
  return w;
}

}  // namespace cellui
