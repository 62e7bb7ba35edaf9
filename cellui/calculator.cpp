// The calculator window: its display, its history button and the window that turns Enter and
// Esc into the end of a modal run.
//
// Display, after the view's block (25 bytes):
//   CalcState (1), Number (length byte and 15 characters, zero-filled), Sign (1),
//   Operator (1), then a copy of the first six of these 19 bytes, skipped on loading.
// History button: the view's block, the display (sibling reference, 2), HistoryId (2).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/embedded_resources.h"

namespace cellui {

// Keys reach the display as characters, from the keyboard or through a button's broadcast, and
// both ways end in CalcKey. CalcState says whether the next digit starts a new number or extends
// the one shown. An operator key first carries out the pending Operator on Operand and the shown
// number, then becomes pending itself, so there is no precedence: 2 + 3 * 4 = gives 20. The
// history button reads and writes the display's Sign and Number directly. BuildCalculatorWindow
// assembles the views, while GetCalculatorWindow loads a stored window.
VT_DEFINE_CLASS(TCalcDisplay, tView, 160)
VT_DEFINE_CLASS(TCalculator, tWindow, 161)
VT_DEFINE_CLASS(TCalcHistory, tHistory, 162)

namespace {
constexpr uint8_t kDisplayPalette[] = {1, 19};
constexpr size_t kNumberMax = 15;
// A result formatted longer than this does not fit the display.
constexpr size_t kResultMax = 26;
constexpr size_t kStoredFields = 19;
constexpr size_t kStoredCopy = 6;
constexpr size_t kHistoryTextMax = 16;
// CalcKey treats it exactly as the Latin 'C': it clears, and it gets through the error state.
constexpr char kCyrillicC = '\x91';

std::string Trim(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
}  // namespace

// ---- Display --------------------------------------------------------------------------------

TCalcDisplay::TCalcDisplay() = default;

TCalcDisplay::TCalcDisplay(const tRect& bounds) : tView(bounds) {
  Options |= ofSelectable;
  // The buttons report by broadcast, so without this bit their presses would not get to
  // HandleEvent.
  EventMask |= evBroadcast;
}

core::PString TCalcDisplay::GetPalette() const { return kDisplayPalette; }

void TCalcDisplay::Store(core::tStream& s) {
  tView::Store(s);
  uint8_t fields[kStoredFields] = {};
  fields[0] = CalcState;
  // Number has room for 15 characters at offsets 2 to 16; a longer text is cut so that it cannot
  // run into Sign at 17.
  const size_t n = std::min(Number.size(), kNumberMax);
  fields[1] = uint8_t(n);
  std::memcpy(fields + 2, Number.data(), n);
  fields[17] = uint8_t(Sign);
  fields[18] = uint8_t(Operator);
  s.WriteRaw(fields, sizeof fields);
  s.WriteRaw(fields, kStoredCopy);
}

void TCalcDisplay::Load(core::tStream& s) {
  tView::Load(s);
  // All 25 bytes are read, the repeated six included, so that the stream stands at the next object
  // afterwards.
  uint8_t fields[kStoredFields + kStoredCopy];
  s.ReadRaw(fields, sizeof fields);
  // Checked before the length is used: a count of 16 would already take the Sign byte into Number,
  // and larger ones would read past the array.
  if (fields[0] > csError || fields[1] > kNumberMax) s.RaiseException(core::stReadError, 0);
  CalcState = fields[0];
  Number.assign(reinterpret_cast<const char*>(fields + 2), fields[1]);
  Sign = char(fields[17]);
  Operator = char(fields[18]);
  // Operand is not in the stream, so a pending operation stored with the display continues from 0.
  Operand = 0;
}

void TCalcDisplay::Draw() {
  if (Width <= 0) return;
  const uint8_t color = uint8_t(GetColor(1));
  std::vector<uint16_t> line(size_t(Width) + kMaxCells);
  MoveChar(line.data(), ' ', color, Width);
  // Right-aligned with one blank cell at the end. In a width of 18, "12" gives 14: the sign goes
  // to cell 14, the digits to 15 and 16, and 17 stays blank. A number too long for the width
  // leaves the line empty.
  const int at = Width - int(Number.size()) - 2;
  if (at >= 0) {
    MoveChar(&line[size_t(at)], Sign, color, 1);
    MoveStr(&line[size_t(at) + 1], Number, color);
  }
  WriteLine(0, 0, Width, 1, line.data());
}

std::string TCalcDisplay::Text() const { return Trim(std::string(1, Sign) + Number); }

long double TCalcDisplay::Value() const {
  long double v = std::strtold(Number.c_str(), nullptr);
  return Sign == '-' ? -v : v;
}

// Operand keeps its old value; with '=' pending it is not used before the next operator key
// overwrites it.
void TCalcDisplay::Clear() {
  CalcState = csFirst;
  Number = "0";
  Sign = ' ';
  Operator = '=';
}

void TCalcDisplay::Error() {
  CalcState = csError;
  Number = kCalcErrorText;
  Sign = ' ';
}

void TCalcDisplay::SetDisplay(long double value) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%.10Lf", value);
  Sign = ' ';
  // 26 characters are 15 integer digits, the point and 10 decimals, so the integer part of an
  // accepted result fits into kNumberMax. The test also keeps the string below within the buffer,
  // since snprintf returns the full length even when it had to cut the text.
  if (!std::isfinite(value) || n < 0 || size_t(n) > kResultMax) {
    Error();
    return;
  }
  std::string s(text, size_t(n));
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  // A tiny negative value rounds to "-0.0000000000", which the stripping above turns into "-0".
  if (s == "-0") s = "0";
  // Only decimals can be lost here: 3333333.3333333333 becomes 3333333.3333333. The minus of a
  // negative result stays in Number, with Sign blank.
  Number = s.substr(0, kNumberMax);
}

// Called by the keys that edit a number: after an operator or a result the first of them starts
// again from an unsigned "0", later ones change what is there.
void TCalcDisplay::CheckFirst() {
  if (CalcState != csFirst) return;
  CalcState = csValid;
  Number = "0";
  Sign = ' ';
}

void TCalcDisplay::CalcKey(char key) {
  key = core::UpCase(key);
  // In the error state nothing but clearing works, so the error text is never edited or used as a
  // number.
  if (CalcState == csError && key != 'C' && key != kCyrillicC) return;
  switch (key) {
    case 8:
    case 27:
      // Deleting right after a result therefore drops the whole result, not its last digit.
      CheckFirst();
      if (Number.size() <= 1) Number = "0";
      else Number.pop_back();
      break;
    case 13: case '%': case '*': case '+': case '-': case '/': case '=':
      // Without a newly entered number the operation is not carried out: pressing '+' and then '*'
      // only replaces the pending operator.
      if (CalcState == csValid) {
        CalcState = csFirst;
        long double r = Value();
        // Percent depends on the pending operator. 200 + 10 % takes 10 percent of 200, giving 220;
        // 200 * 10 % multiplies by 0.1, giving 20.
        if (key == '%') {
          if (Operator == '*' || Operator == '/') r /= 100;
          else if (Operator == '+' || Operator == '-') r = Operand * r / 100;
        }
        switch (Operator) {
          case '*': SetDisplay(Operand * r); break;
          case '+': SetDisplay(Operand + r); break;
          case '-': SetDisplay(Operand - r); break;
          case '/':
            if (r == 0) Error();
            else SetDisplay(Operand / r);
            break;
          default: break;
        }
      }
      // Enter, '=' and '%' are stored here too, but the switch above has no case for them, so the
      // next number entered just stands as it is.
      Operator = key;
      // Read back from the display, so a chain of operations goes on with the shown, shortened
      // digits and not with the exact result.
      Operand = Value();
      break;
    case '.':
      CheckFirst();
      if (Number.find('.') == std::string::npos && Number.size() < kNumberMax) Number += '.';
      break;
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      CheckFirst();
      // Replaces the lone zero, so that 0 followed by 5 shows "5" and not "05".
      if (Number == "0") Number.clear();
      if (Number.size() < kNumberMax) Number += key;
      break;
    case 'C':
    case kCyrillicC:
      Clear();
      break;
    case '_': case '\x60': case '\xF0': case '\xF1':
      // CalcState stays as it is. A result negated here becomes a negative Operand at the next
      // operator key, while a digit typed after it starts a number without the sign.
      Sign = Sign == ' ' ? '-' : ' ';
      break;
    default: break;
  }
  DrawView();
}

void TCalcDisplay::HandleEvent(TEvent& e) {
  tView::HandleEvent(e);
  if (e.What == evKeyDown) {
    // The key event is not cleared here, unlike the broadcast below.
    CalcKey(char(e.KeyCode & 0xFF));
  } else if (e.What == evBroadcast && e.Command == cmCalcButton && e.Info != 0) {
    auto* sender = dynamic_cast<tButton*>(reinterpret_cast<core::TObject*>(e.Info));
    if (sender != nullptr && !sender->Caption.empty()) CalcKey(sender->Caption[0]);
    ClearEvent(e);
  }
}

// ---- History button -------------------------------------------------------------------------

TCalcHistory::TCalcHistory() = default;

TCalcHistory::TCalcHistory(const tRect& bounds, uint16_t history_id, TCalcDisplay* display)
    : tHistory(bounds, history_id, nullptr), Display(display) {}

void TCalcHistory::Store(core::tStream& s) {
  // The base class was given no link of its own, so the plain view part is written, followed by
  // the display as the link.
  tView::Store(s);
  PutPeerViewPtr(s, Display);
  s.WriteU16(HistoryId);
}

void TCalcHistory::Load(core::tStream& s) {
  tView::Load(s);
  GetPeerViewPtr(s, Display);
  HistoryId = s.ReadU16();
}

void TCalcHistory::Record() {
  if (Display == nullptr) return;
  std::string text = Display->Text();
  // The error text is kept out of the history, where choosing it would put it back as a number.
  if (text != kCalcErrorText) HistoryAdd(uint8_t(HistoryId), text);
}

void TCalcHistory::HandleEvent(TEvent& e) {
  if (e.What == evCommand && (e.Command == cmCalcBackspace || e.Command == cmCalcOpenHistory)) {
    // The event is rewritten in place and goes on as a key press: Down opens the list below,
    // Backspace passes to the base class.
    const uint16_t key = e.Command == cmCalcBackspace ? kbBack : kbDown;
    e = TEvent();
    e.What = evKeyDown;
    e.KeyCode = key;
  }
  if (Display == nullptr) {
    tHistory::HandleEvent(e);
    return;
  }
  if (e.What == evMouseDown || (e.What == evKeyDown && e.KeyCode == kbDown)) {
    Display->Select();
    // Recorded before the list opens, so the value now shown is among the choices.
    Record();
    tRect r;
    Display->GetBounds(r);
    // A display at (2,2)-(20,3) gives a list at (2,4)-(22,13).
    core::tRect_Assign(r, r.A.X, int16_t(r.A.Y + 2), int16_t(r.B.X + 2), int16_t(r.B.Y + 10));
    std::string chosen;
    if (RunHistoryWindow(r, false, chosen)) {
      chosen = chosen.substr(0, kHistoryTextMax);
      // The minus goes to Sign, the rest to Number: "-12.5" becomes '-' and "12.5". The cut to 16
      // characters leaves room for the sign and 15 digits.
      if (!chosen.empty() && chosen[0] == '-') {
        Display->Sign = '-';
        Display->Number = chosen.substr(1, kNumberMax);
      } else {
        Display->Sign = ' ';
        Display->Number = chosen.substr(0, kNumberMax);
      }
      if (Display->Number.empty()) Display->Number = "0";
      // The chosen value counts as typed in, so the pending operation uses it: 5 +, then 3 from
      // the list, then = gives 8.
      Display->CalcState = csValid;
      Display->DrawView();
    }
    ClearEvent(e);
  } else if ((e.What == evKeyDown && e.KeyCode == kbEnter) ||
             (e.What == evBroadcast &&
              ((e.Command == cmReleasedFocus && e.Info == uintptr_t(Display)) ||
               e.Command == cmRecordHistory))) {
    Record();
    ClearEvent(e);
  } else {
    tHistory::HandleEvent(e);
  }
}

// ---- Window ---------------------------------------------------------------------------------

TCalculator::TCalculator() = default;

TCalculator::TCalculator(const tRect& bounds) : tWindow(bounds, "Калькулятор", 0) {}

core::PString TCalculator::GetPalette() const { return DialogPalette(Palette); }

void TCalculator::HandleEvent(TEvent& e) {
  if (e.What == evKeyDown && e.KeyCode == kbEsc) {
    PutCommand(cmCancel, e);
  } else if (e.What == evKeyDown && e.KeyCode == kbEnter) {
    // The pending operation is computed before the run ends.
    if (Current != nullptr) Current->HandleEvent(e);
    // The range ends at cmNo (13). Outside a modal run these commands go on to the base window.
    PutCommand(cmOK, e);
  } else if (e.What == evCommand && e.Command >= cmOK && e.Command <= 13 && (State & sfModal)) {
    EndModal(e.Command);
    ClearEvent(e);
  } else {
    tWindow::HandleEvent(e);
  }
}

TCalculator* BuildCalculatorWindow() {
  auto* w = new TCalculator(tRect{{0, 0}, {24, 15}});
  w->HelpCtx = 1500;
  w->Palette = 2;
  auto* display = new TCalcDisplay(tRect{{2, 2}, {20, 3}});
  w->Insert(display);
  w->Insert(new TCalcHistory(tRect{{20, 2}, {23, 3}}, kCalcHistoryId, display));
  // The first character of each caption is what CalcKey receives: '\x1B' deletes a digit and
  // '\xF1' changes the sign.
  static const char kKeys[5][4] = {{'C', '\x1B', '%', '\xF1'},
                                   {'7', '8', '9', '/'},
                                   {'4', '5', '6', '*'},
                                   {'1', '2', '3', '-'},
                                   {'0', '.', '=', '+'}};
  for (int row = 0; row < 5; ++row) {
    for (int col = 0; col < 4; ++col) {
      const int16_t x = int16_t(2 + 5 * col), y = int16_t(4 + 2 * row);
      auto* b = new tButton(tRect{{x, y}, {int16_t(x + 5), int16_t(y + 2)}},
                            std::string(1, kKeys[row][col]), cmCalcButton, bfBroadcast);
      // Assigned, not added, which leaves the buttons without ofSelectable: a click does not take
      // the focus from the display.
      b->Options = ofFirstClick | ofPreProcess | ofPostProcess;
      w->Insert(b);
    }
  }
  display->Select();
  return w;
}

TCalculator* GetCalculatorWindow() {
  core::tSObject* object = core::Get(core::kMainInstance, "Calculator", false);
  auto* w = dynamic_cast<TCalculator*>(object);
  // An object of another class stored under this name is freed here, and the caller gets null.
  if (w == nullptr && object != nullptr) core::DisposeObject(object);
  return w;
}

}  // namespace cellui
