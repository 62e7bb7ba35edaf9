// Date, time and code inputs, and the clusters bound to data.
#include <algorithm>
#include <cstring>

#include "core/byte_codes.h"
#include "core/case_tables.h"
#include "core/date_pictures.h"
#include "core/dates.h"
#include "core/exceptions.h"
#include "core/object_stream.h"
#include "core/owned.h"
#include "dialogs/dialogs.h"
#include "dialogs/input_internal.h"

namespace dialogs {

// Edit fields for dates, times and dotted codes, and check box and radio clusters, all tied to a
// value in the caller's memory through FieldData. In the fields, Str or Convert renders the stored
// value as text, and ReConvert parses Data back, raising an error before anything is written when
// the text is bad. The clusters hold no text: cmStoreValues copies their selection to FieldData
// and cmReloadValues reads it again. They also ask the focused view for permission before taking
// the focus from it. Date fields share one replaceable calendar service, which by default runs the
// application's calendar window modally.
VT_DEFINE_CLASS(TInputDate, TInputCountType, 243)
VT_DEFINE_CLASS(tInputTime, TInputCountType, 242)
VT_DEFINE_CLASS(tInputCode, TAbstractInput, 0)
VT_DEFINE_CLASS(TInputCheckBox, cellui::tCheckBoxes, 244)
VT_DEFINE_CLASS(TInputRadioButton, cellui::tRadioButtons, 245)
VT_DEFINE_CLASS(TInputBoolean, TInputRadioButton, 247)

namespace {

using cellui::evBroadcast;
using cellui::evKeyDown;
using cellui::evMouseDown;

// The short date format of the program's texts; long pictures add two year digits.
constexpr const char* kShortDate = "dd/mm/yy";
constexpr char kIndefiniteLetter = '\x81';  // "Б"

// Turns Enter on the calendar window into acceptance.
class EnterAccepts : public core::tSObject {
 public:
  explicit EnterAccepts(tView* view) : view_(view) {}
  // Enter is swallowed and a cmOK command queued in its place, so the modal loop ends with a
  // result that SerVic does not take for a cancel.
  void Call(core::tEventCall& call) {
    auto* e = static_cast<TEvent*>(call.Data);
    if (e->What != evKeyDown || e->KeyCode != cellui::kbEnter) return;
    TEvent ok;
    ok.What = cellui::evCommand;
    ok.Command = cellui::cmOK;
    view_->PutEvent(ok);
    e->What = cellui::evNothing;
    call.Handled = true;
  }

 private:
  tView* view_;
};

// The program's calendar window on the day, below `where` or above it when there is no room,
// run in the application.
std::optional<std::pair<uint16_t, uint16_t>> WindowCalendar(uint16_t day, cellui::tPoint where) {
  cellui::TApplication* app = cellui::TheApplication();
  cellui::TCalendarWindow* w = cellui::GetCalendarWindow();
  cellui::TCalendarView* calendar = nullptr;
  for (tView* v = w != nullptr ? w->First() : nullptr; v != nullptr && !calendar; v = v->NextView())
    calendar = dynamic_cast<cellui::TCalendarView*>(v);
  // Without an application, a window or a calendar view inside it there is nothing to run. The
  // window may already exist by then, so it is destroyed before the empty answer, which SerVic
  // reports as a missing service.
  if (app == nullptr || w == nullptr || calendar == nullptr) {
    if (w != nullptr) cellui::DestroyView(w);
    return std::nullopt;
  }
  // The outer max wins, so a window wider than the application starts at column 0 instead of at a
  // negative one.
  int x = std::max(0, std::min<int>(where.X, app->Width - w->Width));
  int y = where.Y;
  // SerVic passes the row below the field, so the extra 1 keeps the field itself uncovered. With
  // where.Y 20, a height of 10 and 25 rows, 30 exceeds 25 and y becomes 9: the window takes rows 9
  // to 18 and the field stays visible on row 19. If there is no room above either, y is held at 0.
  if (y + w->Height > app->Height) y = std::max(0, where.Y - w->Height - 1);
  w->MoveTo(int16_t(x), int16_t(y));
  calendar->SetToDate(day);
  EnterAccepts enter(w);
  const auto handler = core::tEventHandler::Of<&EnterAccepts::Call>(&enter);
  core::InstallEventHandler(w, cellui::kEvViewHandleEvent, handler);
  // Declared after the Enter handler, so that the window goes before it, as on success.
  core::Owned<cellui::TCalendarWindow> shown(w);
  const uint16_t result = app->ExecView(w);
  // The date is read before the window is destroyed, because the calendar view is one of its
  // children.
  const uint16_t chosen = calendar->CurrentDate;
  // Releasing first leaves DestroyView as the sole owner; the Owned guard matters only when
  // ExecView leaves by an exception.
  cellui::DestroyView(shown.release());
  return std::make_pair(result, chosen);
}

tCalendarService g_calendar = WindowCalendar;

// An empty text also counts as true. TInputDate::ReConvert relies on that before it looks at
// Data[0].
bool OnlyOf(const std::string& text, std::string_view chars) {
  return text.find_first_not_of(chars) == std::string::npos;
}

// Whether the event would move the focus into `cluster` from another view: a mouse press on
// it, or Alt with the hot letter of one of its items.
bool MovesFocusIn(cellui::tCluster& cluster, const TEvent& e) {
  // A cluster that already has the focus needs no permission, so moves between its own items are
  // not checked.
  if (cluster.Owner == nullptr || cluster.Owner->Current == &cluster) return false;
  if (e.What == evMouseDown) return true;
  if (e.What != evKeyDown) return false;
  for (const std::string& item : cluster.Items) {
    char hot = cellui::HotKey(item);
    if (hot != 0 && e.KeyCode == cellui::GetAltCode(hot)) return true;
  }
  return false;
}

// A view that refuses to let the focus go keeps it: the event is dropped.
bool FocusRefused(cellui::tCluster& cluster, TEvent& e) {
  // The caller must return at once on true: the event has been cleared and the focused view keeps
  // the focus. With no focused view there is nobody to ask and the event goes on.
  if (!MovesFocusIn(cluster, e)) return false;
  tView* current = cluster.Owner->Current;
  if (current == nullptr || current->Valid(cmValidLeave)) return false;
  cluster.ClearEvent(e);
  return true;
}

}  // namespace

// An empty service is allowed; SerVic then shows the no-service message.
void SetCalendarService(tCalendarService service) { g_calendar = std::move(service); }
void UseCalendarWindow() { g_calendar = WindowCalendar; }

// ---- Date -------------------------------------------------------------------------------------

TInputDate::TInputDate(void* field_data, const tRect& bounds, std::string_view picture)
    : TInputCountType(field_data, bounds, int(picture.size())) {
  StatusLineID = kDateStatusId;
  InputFlags = uint16_t(InputFlags & ~(ifTrimLeft | ifTrimRight));
  // Min and Max are raw byte buffers. The limits go in as 16-bit day numbers, the width StrLimit
  // reads back; day 0 is the blank date.
  uint16_t lo = 0, hi = kLastDay;
  std::memcpy(Min.data(), &lo, 2);
  std::memcpy(Max.data(), &hi, 2);
  SetPicturs(picture);
  UpdateIndefinite();
}

// The limit of 9 characters recurs wherever the word for an indefinite date is chosen: the short
// word has 8 characters and the full one 9, so each fits its picture. A picture of 10 characters
// gives "dd/mm/yyyy".
std::string TInputDate::Format() const {
  std::string f = kShortDate;
  if (Picture().size() >= 9) f += "yy";
  return f;
}

// Both flags are derived from the text, not from the day number, so this has to run after Data has
// been replaced from outside, as SetData and Load do.
void TInputDate::UpdateIndefinite() {
  std::string word = Picture().size() < 9 ? "БЕССРОЧ." : "БЕССРОЧНО";
  ShowsIndefinite = Data == word ? 1 : 0;
  free_text_ = ShowsIndefinite != 0;
}

void TInputDate::Str(const void* value, std::string& out) {
  uint16_t day;
  std::memcpy(&day, value, 2);
  out = core::DateToDateString(Format(), day, false);
  if (out.size() > 30) out.resize(30);
  free_text_ = day == kIndefiniteDay;
}

void TInputDate::SetData(const void* rec) {
  TInputCountType::SetData(rec);
  UpdateIndefinite();
}

void TInputDate::Load(core::tStream& s) {
  TInputCountType::Load(s);
  UpdateIndefinite();
}

// Blanks, slashes and zeros alone, such as "00/00/00" or an empty text, give day 0. A text
// starting with the indefinite letter must be the whole word, in either case, and gives
// kIndefiniteDay. Anything else is parsed as a date, and a parsing error is turned into the
// out-of-range error. dest is written only after these checks.
void TInputDate::ReConvert(void* dest) {
  uint16_t day = 0;
  if (!OnlyOf(Data, " /0")) {
    if (core::UpCase(Data[0]) == kIndefiniteLetter) {
      std::string word = Picture().size() < 9 ? "БЕССРОЧ." : "БЕССРОЧНО";
      if (core::UpperCase(Data) != word) RaiseOutOfRange();
      day = kIndefiniteDay;
    } else {
      try {
        day = core::DateStringToDateE(Format(), Data);
      } catch (const core::EError&) {
        RaiseOutOfRange();
      }
      // Typed digits must not produce the reserved day; only the word may stand for an indefinite
      // date.
      if (day == kIndefiniteDay || day > kLastDay) RaiseOutOfRange();
    }
  }
  std::memcpy(dest, &day, 2);
}

// Applies only to required or write-through fields and rejects the blank date, which ReConvert
// accepts as day 0.
void TInputDate::FullField() {
  if (!(InputFlags & (ifRequired | ifWriteThrough))) return;
  uint16_t day = 0;
  try {
    ReConvert(&day);
  } catch (const core::EError&) {
    return;  // the conversion check that follows names the fault
  }
  if (day == 0) RaiseInputError(kMsgFieldWrong);
}

void TInputDate::StrLimit(int which, std::string& out) {
  uint16_t day;
  std::memcpy(&day, which == 0 ? Min.data() : Max.data(), 2);
  // A limit of 0 is shown as day 1, since day 0 would come out as a blank date.
  out = core::DateToDateString(Format(), std::max<uint16_t>(day, 1), true);
}

void TInputDate::SerVic() {
  uint16_t day = core::DateStringToDate(Picture().size() < 9 ? kShortDate : "dd/mm/yyyy", Data);
  // A blank or unreadable text, or a day past the last valid one, opens the calendar on today.
  if (day == 0 || day > kLastDay) day = core::DateStringToDate("dd/mm/yyyy", core::TodayString("dd/mm/yyyy"));
  cellui::tPoint where;
  MakeGlobal({0, 1}, where);
  auto answer = g_calendar ? g_calendar(day, where) : std::nullopt;
  if (!answer) {
    cellui::MessageBoxSt(std::string("\x03") + kMsgNoService, cellui::mfError | cellui::mfOKButton);
    return;
  }
  // Cancelling, or having no bound memory, leaves field and text as they were. Otherwise the day
  // is stored first and SetData then rebuilds the text and the flags from it.
  if (answer->first == cellui::cmCancel || FieldData == nullptr) return;
  std::memcpy(FieldData, &answer->second, 2);
  SetData(FieldData);
}

void TInputDate::HandleEvent(TEvent& e) {
  if (e.What == evKeyDown && (State & cellui::sfSelected)) {
    char c = core::UpCase(char(e.KeyCode & 0xFF));
    // The letter replaces the whole text with the word at once, whatever was there. UpCase makes
    // the lower-case letter work too.
    if (c == kIndefiniteLetter) {
      Data = Picture().size() < 9 ? "БЕССРОЧ." : "БЕССРОЧНО";
      ShowsIndefinite = 1;
      free_text_ = true;
      CursorPos = FirstVisible = 0;
      SelectionStart = SelectionEnd = 0;
      DrawView();
      ClearEvent(e);
      return;
    }
    bool digit = c >= '0' && c <= '9';
    // A digit, Del or Backspace leaves the word: the blank layout of day 0 is put back with the
    // cursor at its start. The key is not cleared, so the base handler below applies it to that
    // layout.
    if (ShowsIndefinite && (digit || e.KeyCode == cellui::kbDel || e.KeyCode == cellui::kbBack)) {
      uint16_t zero = 0;
      std::string empty = core::DateToDateString(Format(), zero, false);
      Data = empty;
      ShowsIndefinite = 0;
      free_text_ = false;
      CursorPos = FirstVisible = 0;
      SelectionStart = SelectionEnd = 0;
      DrawView();
    }
    if (ShowsIndefinite) {
      // The word is no layout to edit in: only keys that leave it do anything.
      if (uint8_t(c) >= 32) {
        ClearEvent(e);
        return;
      }
    }
  }
  TInputCountType::HandleEvent(e);
}

// ---- Time -------------------------------------------------------------------------------------

tInputTime::tInputTime(void* field_data, const tRect& bounds, std::string_view picture)
    : TInputCountType(field_data, bounds, 8) {
  InputFlags = uint16_t(InputFlags & ~(ifTrimLeft | ifTrimRight));
  std::string pic(picture);
  // Without a picture the width decides, less two columns: a Width of 8 leaves 6 and gives
  // "##:##", 10 or more gives seconds too, and under 7 only hours.
  if (pic.empty()) {
    int w = Width - 2;
    pic = w >= 8 ? "##:##:##" : w < 5 ? "##" : "##:##";
  }
  SetMaxLen(int(pic.size()));
  // Times are 32-bit seconds since midnight, so the upper limit is 24 * 3600 - 1.
  int32_t lo = 0, hi = 86399;
  std::memcpy(Min.data(), &lo, 4);
  std::memcpy(Max.data(), &hi, 4);
  SetPicturs(pic);
}

std::string tInputTime::Format() const {
  size_t n = Picture().size();
  return n >= 8 ? "hh:mm:ss" : n < 5 ? "hh" : "hh:mm";
}

void tInputTime::Str(const void* value, std::string& out) {
  int32_t t;
  std::memcpy(&t, value, 4);
  out = core::TimeToTimeString(Format(), t);
  if (out.size() > 30) out.resize(30);
}

void tInputTime::ReConvert(void* dest) {
  // Minutes and seconds of 60 carry into the next unit, but not past the day's last second:
  // "23:59:60" would wrap to midnight of the same day.
  int32_t hours = 0, minutes = 0, seconds = 0;
  // "10:59:60" sums to 39600 and is accepted as 11:00:00, while "23:59:60" sums to 86400 and is
  // refused. The sum is tested only after the parse has filled all three parts.
  if (!core::TimeStringToHMS(Format(), Data, hours, minutes, seconds) ||
      hours * 3600 + minutes * 60 + seconds > 86399)
    RaiseOutOfRange();
  const int32_t t = core::HMStoTime(hours, minutes, seconds);
  std::memcpy(dest, &t, 4);
}

// ---- Code -------------------------------------------------------------------------------------

tInputCode::tInputCode(const tRect& bounds, int code_bytes, int group_digits, void* field_data)
    : TAbstractInput(field_data, bounds,
                     std::clamp(code_bytes, 1, 64) * (std::clamp(group_digits, 1, 3) + 1) - 1) {
  // The base is built before these members, so the same clamping is repeated in its length
  // argument. Each byte takes its digits and a dot, less the last dot: 4 bytes of 3 digits need 4
  // * 4 - 1 = 15 characters.
  CodeBytes = uint8_t(std::clamp(code_bytes, 1, 64));
  GroupDigits = uint8_t(std::clamp(group_digits, 1, 3));
  std::bitset<256> set;
  for (char c : std::string_view("0123456789.")) set.set(uint8_t(c));
  Filter = set;
  MakeText();
}

void tInputCode::HandleEvent(TEvent& e) {
  TAbstractInput::HandleEvent(e);
  // Runs after the base handler, so a broadcast that was cleared there does not rebuild the text.
  if (e.What == evBroadcast && e.Command == cmReloadValues && FieldData != nullptr) MakeText();
}

void tInputCode::Convert(std::string& out) {
  out.clear();
  const auto* code = static_cast<const uint8_t*>(FieldData);
  if (code == nullptr) return;
  // The first byte alone decides whether the code is empty; an empty code gives no text unless
  // ifShowZero is set.
  if (code[0] != 0 || (InputFlags & ifShowZero)) out = core::CodeToStr(code, CodeBytes, GroupDigits);
}

// Blanks at either end are ignored and an empty text yields a code of zeros. Parsing goes into a
// local buffer, so a bad code raises the error with dest untouched; dest must have room for
// CodeBytes bytes.
void tInputCode::ReConvert(void* dest) {
  std::vector<uint8_t> code(CodeBytes, 0);
  std::string text = Data;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  if (!text.empty() && !core::StrToCode(text, CodeBytes, code.data()))
    RaiseInputError(FillIn(kMsgBadCode, Data, ""));
  std::memcpy(dest, code.data(), CodeBytes);
}

// Puts the text into its standard form on leaving the field by converting it to bytes and back.
// Without ifShowZero a text such as "0.0" is cleared instead, matching how Convert shows an empty
// code. A bad code leaves through the error raised in ReConvert.
bool tInputCode::WorkMitExit() {
  if (!TAbstractInput::WorkMitExit()) return false;
  if (!(InputFlags & ifShowZero) && OnlyOf(Data, ".0")) Data.clear();
  if (!Data.empty()) {
    std::vector<uint8_t> code(CodeBytes, 0);
    ReConvert(code.data());
    Data = core::CodeToStr(code.data(), CodeBytes, GroupDigits);
  }
  CursorPos = FirstVisible = 0;
  DrawView();
  return true;
}

void tInputCode::SetFlags(uint16_t bits) {
  TAbstractInput::SetFlags(bits);
  // Setting the flag can make a zero code visible, so the text is built again.
  if (bits & ifShowZero) MakeText();
}

// ---- Bound clusters -----------------------------------------------------------------------------

TInputCheckBox::TInputCheckBox(void* field_data, const tRect& bounds, cellui::TSItem* items)
    : cellui::tCheckBoxes(bounds, items), FieldData(field_data) {
  // Store and reload requests arrive as broadcasts, which the view must have in its mask to
  // receive.
  EventMask |= evBroadcast;
  if (field_data != nullptr) SetData(field_data);
}

// Binds as well as loads: later stores write through this pointer, so rec must be writable and
// outlive the binding. Null unbinds and keeps the current selection.
void TInputCheckBox::SetData(const void* rec) {
  FieldData = const_cast<void*>(rec);
  if (rec != nullptr) cellui::tCheckBoxes::SetData(rec);
}

bool TInputCheckBox::Valid(uint16_t command) {
  // An unbound cluster has nowhere to store its value and refuses the store check.
  if (command == cmStoreValues && FieldData == nullptr) return false;
  return cellui::tCheckBoxes::Valid(command);
}

void TInputCheckBox::HandleEvent(TEvent& e) {
  // Must come before the base handler, which could otherwise move the focus away from a view whose
  // input is not valid.
  if (FocusRefused(*this, e)) return;
  if (e.What == evBroadcast && e.Command == cmStoreValues && FieldData != nullptr)
    std::memcpy(FieldData, &Value, 2);
  else if (e.What == evBroadcast && e.Command == cmReloadValues && FieldData != nullptr)
    SetData(FieldData);
  cellui::tCheckBoxes::HandleEvent(e);
}

TInputRadioButton::TInputRadioButton(void* field_data, const tRect& bounds, cellui::TSItem* items)
    : cellui::tRadioButtons(bounds, items), FieldData(field_data) {
  EventMask |= evBroadcast;
  if (field_data != nullptr) SetData(field_data);
}

// Rebinds FieldData to rec in the same way as the check box, with a 16-bit value behind the
// pointer.
void TInputRadioButton::SetData(const void* rec) {
  FieldData = const_cast<void*>(rec);
  if (rec != nullptr) cellui::tRadioButtons::SetData(rec);
}

bool TInputRadioButton::Valid(uint16_t command) {
  if (command == cmStoreValues && FieldData == nullptr) return false;
  return cellui::tRadioButtons::Valid(command);
}

void TInputRadioButton::HandleEvent(TEvent& e) {
  if (FocusRefused(*this, e)) return;
  // Two bytes are copied, so the bound variable must be 16 bits wide; TInputBoolean therefore
  // handles this broadcast itself.
  if (e.What == evBroadcast && e.Command == cmStoreValues && FieldData != nullptr)
    std::memcpy(FieldData, &Value, 2);
  else if (e.What == evBroadcast && e.Command == cmReloadValues && FieldData != nullptr)
    SetData(FieldData);
  cellui::tRadioButtons::HandleEvent(e);
}

TInputBoolean::TInputBoolean(void* field_data, const tRect& bounds, cellui::TSItem* items)
    : TInputRadioButton(nullptr, bounds, items) {
  // The base reads 16 bits: the byte is bound here.
  if (field_data != nullptr) SetData(field_data);
}

// Reads a single byte, which becomes the number of the selected item, and moves the cursor to that
// item so that it agrees with the selection.
void TInputBoolean::SetData(const void* rec) {
  FieldData = const_cast<void*>(rec);
  if (rec == nullptr) return;
  SetValue(*static_cast<const uint8_t*>(rec));
  DrawView();
  CursorItem = Value;
}

void TInputBoolean::GetData(void* rec) {
  // When bound, the stored byte takes precedence: Value is refreshed from it, replacing a
  // selection not yet stored.
  if (FieldData != nullptr) Value = *static_cast<const uint8_t*>(FieldData);
  *static_cast<uint8_t*>(rec) = uint8_t(Value);
}

void TInputBoolean::HandleEvent(TEvent& e) {
  if (e.What == evBroadcast && (e.Command == cmStoreValues || e.Command == cmReloadValues)) {
    if (FieldData != nullptr) {
      if (e.Command == cmStoreValues) *static_cast<uint8_t*>(FieldData) = uint8_t(Value);
      else SetData(FieldData);
    }
    // Returning here keeps both broadcasts from the base class, whose 16-bit copy would write past
    // the bound byte. Other events go on to it and get its focus check.
    return;
  }
  TInputRadioButton::HandleEvent(e);
}

}  // namespace dialogs
