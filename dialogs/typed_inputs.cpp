// The typed inputs: picture and filter editing, the word keys, the validation protocol and
// the count, real and string members.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/object_stream.h"
#include "core/owned.h"
#include "core/real48.h"
#include "dialogs/dialogs.h"
#include "dialogs/input_internal.h"

namespace dialogs {

// Bases stand before the classes derived from them. The four bases take 0 in the last place, while
// the concrete classes each have a number that no other entry in this list uses.
VT_DEFINE_CLASS(TAbstractInput, cellui::tInputLine, 0)
VT_DEFINE_CLASS(TInputCountType, TAbstractInput, 0)
VT_DEFINE_CLASS(tInputIntegerTypes, TInputCountType, 0)
VT_DEFINE_CLASS(tInputRealTypes, TInputCountType, 0)
VT_DEFINE_CLASS(TInputByte, tInputIntegerTypes, 212)
VT_DEFINE_CLASS(TInputShortInt, tInputIntegerTypes, 235)
VT_DEFINE_CLASS(TInputWord, tInputIntegerTypes, 211)
VT_DEFINE_CLASS(TInputInteger, tInputIntegerTypes, 224)
VT_DEFINE_CLASS(TInputLongInt, tInputIntegerTypes, 236)
VT_DEFINE_CLASS(TInputComp, TInputCountType, 241)
VT_DEFINE_CLASS(TInputReal, tInputRealTypes, 237)
VT_DEFINE_CLASS(TInputSingle, tInputRealTypes, 240)
VT_DEFINE_CLASS(TInputDouble, tInputRealTypes, 238)
VT_DEFINE_CLASS(TInputExtended, tInputRealTypes, 239)
VT_DEFINE_CLASS(TInputString, TAbstractInput, 213)
VT_DEFINE_CLASS(TInputASCIIZ, TAbstractInput, 246)

namespace {

using cellui::evBroadcast;
using cellui::evCommand;
using cellui::evKeyDown;
using cellui::evMouseDown;


// The program's calculator window over the value, run on the desktop.
std::optional<std::pair<uint16_t, std::string>> WindowCalculator(long double value, bool error) {
  // The display is found by walking the window's children and testing their type, so it may sit
  // anywhere among them; the walk stops at the first match.
  cellui::TCalculator* w = cellui::GetCalculatorWindow();
  cellui::TCalcDisplay* display = nullptr;
  for (tView* v = w != nullptr ? w->First() : nullptr; v != nullptr && !display; v = v->NextView())
    display = dynamic_cast<cellui::TCalcDisplay*>(v);
  // All three are needed to run the window. A window that was created but can't be shown is
  // destroyed here, and the empty result makes SerVic show its "no service" message.
  if (w == nullptr || display == nullptr || cellui::Desktop() == nullptr) {
    if (w != nullptr) cellui::DestroyView(w);
    return std::nullopt;
  }
  if (error) display->Error();
  else display->SetDisplay(value);
  // Owned holds the window while ExecView runs, so an exception there doesn't leak it; release
  // then hands it to DestroyView for the normal end.
  core::Owned<cellui::TCalculator> shown(w);
  const uint16_t result = cellui::Desktop()->ExecView(w);
  // The text is copied before the window is destroyed, because the display is one of the window's
  // children and goes with it.
  std::string number = display->Text();
  cellui::DestroyView(shown.release());
  return std::make_pair(result, number);
}

tCalculatorService g_calculator = WindowCalculator;

// Both ends count as inside.
bool Between(uint8_t c, int lo, int hi) { return c >= lo && c <= hi; }
// The upper two ranges are the Cyrillic letters of the DOS layout (code page 866): 128-175 and
// 224-241, with the box-drawing characters between them left out.
bool LatinOrCyrillic(uint8_t c) {
  return Between(c, 65, 90) || Between(c, 97, 122) || Between(c, 128, 175) || Between(c, 224, 241);
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// strchr also matches the terminating zero of its string, hence the explicit test for 0. Bytes
// from 128 up are treated as parts of words.
bool IsSeparator(char c) {
  return uint8_t(c) < 128 && std::strchr(" !()*+,-./:;=?\\^{}", c) != nullptr && c != 0;
}

std::bitset<256> DefaultFilter() {
  std::bitset<256> s;
  for (int c = 32; c < 256; ++c) s.set(size_t(c));
  return s;
}

// The cast to uint8_t matters: where char is signed, a byte above 127 would become a huge index,
// and bitset::set would throw.
std::bitset<256> FilterOf(std::string_view chars) {
  std::bitset<256> s;
  for (char c : chars) s.set(uint8_t(c));
  return s;
}

// Strips blanks only, not tabs. A text of nothing but blanks has no first other character and
// becomes empty.
std::string TrimLeft(std::string s) {
  s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
  return s;
}
std::string TrimRight(std::string s) {
  size_t n = s.find_last_not_of(' ');
  s.resize(n == std::string::npos ? 0 : n + 1);
  return s;
}

}  // namespace

// The first %s takes a and every later one takes b, so "%s to %s" with "0" and "255" gives "0 to
// 255". Inserted text is not scanned again, so a "%s" typed by the user stays as it is. A % before
// any other character is copied.
std::string FillIn(std::string_view format, std::string_view a, std::string_view b) {
  std::string out;
  int slot = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'S')) {
      out += slot++ == 0 ? a : b;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// Callers count on this not returning: the ReConvert methods go straight on to storing the value
// after the call.
void RaiseInputError(std::string message) { core::Raise(core::EError(std::move(message))); }

void SetCalculatorService(tCalculatorService service) { g_calculator = std::move(service); }
void UseCalculatorWindow() { g_calculator = WindowCalculator; }

bool IsPlaceholder(char p) { return std::strchr("#9XxALNRF", p) != nullptr && p != 0; }

// c is both input and output: 'x' and 'L' fold the case and write the folded character back, but
// only when it fits. With 'x' an 'A' is accepted and becomes 'a'; a refused character leaves c
// untouched.
bool FitsPlaceholder(char p, char& c) {
  uint8_t u = uint8_t(c);
  switch (p) {
    case '#':
      return IsDigit(c);
    case '9':
      // Judges one character at a time, so a minus or a point is accepted at any '9' cell, not
      // only where a number would have it.
      return IsDigit(c) || c == '-' || c == '.';
    case 'X':
      return true;
    case 'x': {
      char l = core::LoCase(c);
      uint8_t v = uint8_t(l);
      if (Between(v, 97, 122) || Between(v, 160, 175) || Between(v, 224, 239) || v == 241 ||
          IsDigit(l) || l == ' ') {
        c = l;
        return true;
      }
      return false;
    }
    case 'A':
      return LatinOrCyrillic(u) || c == ' ';
    case 'L': {
      char up = core::UpCase(c);
      uint8_t v = uint8_t(up);
      // The capitals of the same DOS layout: 128-159 and 240. The test runs on the folded
      // character, so lower-case input passes too.
      if (Between(v, 65, 90) || Between(v, 128, 159) || v == 240 || IsDigit(up) || up == ' ') {
        c = up;
        return true;
      }
      return false;
    }
    case 'N':
      return LatinOrCyrillic(u) || IsDigit(c) || (c != 0 && std::strchr(" ()-./", c) != nullptr);
    case 'R':
      // Cyrillic letters, blank, minus and point; Latin letters and digits are refused.
      return Between(u, 128, 175) || Between(u, 224, 241) || c == ' ' || c == '-' || c == '.';
    case 'F':
      return c == ' ' || IsDigit(c) || Between(u, 65, 90) || Between(u, 97, 122) ||
             (c != 0 && std::strchr("!#$%'().@^{}~", c) != nullptr);
    default:
      return false;
  }
}

// ---- TAbstractInput -------------------------------------------------------------------------

TAbstractInput::TAbstractInput() : Filter(DefaultFilter()) {}

// The text is not made here: during this constructor a virtual Convert would still be the base
// one, which yields nothing. The concrete constructors make it once their own Convert can be
// reached.
TAbstractInput::TAbstractInput(void* field_data, const tRect& bounds, int max_length)
    : cellui::tInputLine(bounds, max_length), FieldData(field_data), Filter(DefaultFilter()) {
  // Without this bit the cmStoreValues and cmReloadValues broadcasts handled in HandleEvent would
  // not be asked for.
  EventMask |= evBroadcast;
}

TAbstractInput::~TAbstractInput() = default;

// When both case flags are set the lower case wins, as it is applied last. In picture mode the
// trims are left out, since blanks there hold the positions of unfilled cells.
void TAbstractInput::ApplyCaseAndTrims(std::string& text) const {
  if (InputFlags & ifUpper) text = core::UpperCase(text);
  if (InputFlags & ifLower) text = core::LowerCase(text);
  if (PictureMode()) return;
  if (InputFlags & ifTrimLeft) text = TrimLeft(text);
  if (InputFlags & ifTrimRight) text = TrimRight(text);
}

// Rebuilds Data from the bound field: convert, apply case and trims, cut to MaxLength, then lay
// the result into the picture if it isn't there already. Both forms of a stored value work: for
// the picture "##.##" the value "12.34" matches the literals and is kept, while "1234" has another
// length and is spread to "12.34".
void TAbstractInput::MakeText() {
  std::string text;
  Convert(text);
  ApplyCaseAndTrims(text);
  Data = text.substr(0, MaxLength);
  if (PictureMode() && !free_text_) {
    bool laid_out = Data.size() == Picture_.size();
    for (size_t i = 0; laid_out && i < Data.size(); ++i)
      if (!IsPlaceholder(Picture_[i]) && Data[i] != Picture_[i]) laid_out = false;
    if (!laid_out) DataInPicturs();
  }
  // A new text may be shorter than the old one, so the cursor is pulled back to its end and the
  // scroll position to the cursor.
  CursorPos = std::min<uint16_t>(CursorPos, uint16_t(Data.size()));
  FirstVisible = std::min(FirstVisible, CursorPos);
}

// Binds the input to rec instead of copying it: later stores, reloads and write-through use this
// pointer, so rec must stay alive and be writable despite the const.
void TAbstractInput::SetData(const void* rec) {
  FieldData = const_cast<void*>(rec);
  MakeText();
  SelectAll(true);
}

// Writes the converted text to the given buffer and leaves the binding to FieldData as it is.
void TAbstractInput::GetData(void* rec) { ReConvert(rec); }

void TAbstractInput::Convert(std::string& out) { out.clear(); }
void TAbstractInput::ReConvert(void*) {}

// The clean-up of the text before the input is left or accepted. Overrides call the base version
// first and give up when it returns false. The selection is dropped on a change because its
// positions belong to the old text.
bool TAbstractInput::WorkMitExit() {
  std::string text = Data;
  ApplyCaseAndTrims(text);
  if (text != Data) {
    Data = text;
    CursorPos = std::min<uint16_t>(CursorPos, uint16_t(Data.size()));
    FirstVisible = std::min(FirstVisible, CursorPos);
    SelectionStart = SelectionEnd = 0;
    DrawView();
  }
  return true;
}

// Spreads the typed characters over the placeholders in order, without checking that they fit, and
// keeps the picture's literals. "12" in "##-##" becomes "12-" and two blanks; characters beyond
// the last placeholder are dropped.
void TAbstractInput::DataInPicturs() {
  std::string typed = Data;
  Data = Picture_.substr(0, MaxLength);
  size_t next = 0;
  for (size_t i = 0; i < Data.size(); ++i) {
    if (!IsPlaceholder(Picture_[i])) continue;
    Data[i] = next < typed.size() ? typed[next++] : ' ';
  }
}

// The reverse of DataInPicturs: only the placeholder cells are collected, so "12-34" under "##-##"
// gives "1234".
void TAbstractInput::DataFromPicturs(std::string& out) {
  out.clear();
  for (size_t i = 0; i < Data.size() && i < Picture_.size(); ++i)
    if (IsPlaceholder(Picture_[i])) out += Data[i];
}

// Raises when a required or write-through input is blank. In picture mode the literals are taken
// out first, as otherwise an untouched "  .  " would pass for filled because of its point.
void TAbstractInput::FullField() {
  if (!(InputFlags & (ifRequired | ifWriteThrough))) return;
  std::string text = Data;
  if (PictureMode()) DataFromPicturs(text);
  if (TrimRight(TrimLeft(text)).empty()) RaiseInputError(kMsgFieldWrong);
}

void TAbstractInput::SetPicturs(std::string_view picture) {
  Picture_ = std::string(picture);
  InputFlags |= ifPicture;
  MakeText();
}

void TAbstractInput::SetFiltr(const std::bitset<256>& set) { Filter = set; }

// Adds bits and clears none. The picture bit is masked out because picture mode needs a picture,
// and SetPicturs sets the two together.
void TAbstractInput::SetFlags(uint16_t bits) { InputFlags |= uint16_t(bits & ~ifPicture); }

// The search includes pos itself and gives -1 when nothing is found. A pos outside the picture is
// allowed: positions out of range are stepped over, so callers may pass CursorPos + 1 or CursorPos
// - 1 unchecked.
int TAbstractInput::NextPlaceholder(int pos, bool forwards) const {
  int n = int(std::min<size_t>(Picture_.size(), MaxLength));
  for (int i = pos; forwards ? i < n : i >= 0; i += forwards ? 1 : -1)
    if (i >= 0 && i < n && IsPlaceholder(Picture_[size_t(i)])) return i;
  return -1;
}

// Overwrites the cell under the cursor and returns false, with nothing changed, if that cell is a
// literal or the character doesn't fit.
bool TAbstractInput::PictureType(char c) {
  int n = int(std::min<size_t>(Picture_.size(), MaxLength));
  if (CursorPos >= n || !IsPlaceholder(Picture_[CursorPos])) return false;
  if (!FitsPlaceholder(Picture_[CursorPos], c)) return false;
  // The input's own case flags come after the placeholder's folding and so override it: ifUpper
  // turns the 'a' accepted by an 'x' cell into 'A'.
  if (InputFlags & ifUpper) c = core::UpCase(c);
  if (InputFlags & ifLower) c = core::LoCase(c);
  DeleteSelect();
  // Data can be shorter than the picture; the gap up to the cursor is filled with blanks.
  if (Data.size() <= CursorPos) Data.resize(size_t(CursorPos) + 1, ' ');
  Data[CursorPos] = c;
  // In the last cell the cursor stays put, so further typing overwrites that cell. Elsewhere it
  // moves on and skips literals: in "##-##" typing at position 1 leads to 3. If only literals
  // remain, it goes to the last cell.
  if (CursorPos + 1 < n) {
    ++CursorPos;
    if (!(InputFlags & ifFreeTyping)) {
      int p = NextPlaceholder(CursorPos, true);
      if (p >= 0) CursorPos = uint16_t(p);
      else CursorPos = uint16_t(n - 1);
    }
  }
  return true;
}

// Covers from up to but not including to. Literals keep their place, and the bounds are clamped,
// so callers may pass CursorPos + 1 at the end of the text.
void TAbstractInput::BlankPlaceholders(int from, int to) {
  for (int i = std::max(from, 0); i < to && i < int(Data.size()); ++i)
    if (size_t(i) < Picture_.size() && IsPlaceholder(Picture_[size_t(i)])) Data[size_t(i)] = ' ';
}

// With a picture nothing is removed: the selected placeholders are blanked, so the characters
// behind them stay in their cells.
void TAbstractInput::DeleteSelect() {
  if (!PictureMode()) {
    cellui::tInputLine::DeleteSelect();
    return;
  }
  if (SelectionStart >= SelectionEnd) return;
  BlankPlaceholders(SelectionStart, SelectionEnd);
  CursorPos = SelectionStart;
  SelectionStart = SelectionEnd = 0;
  if (!(InputFlags & ifFreeTyping)) {
    int p = NextPlaceholder(CursorPos, true);
    if (p >= 0) CursorPos = uint16_t(p);
  }
}

void TAbstractInput::DoInsertDataFromString(const std::string& text) {
  if (!PictureMode()) {
    cellui::tInputLine::DoInsertDataFromString(text);
    return;
  }
  // A character that fits no cell at the cursor is skipped, and the next one is tried at the same
  // place. In "##" the text "a123" therefore gives "12".
  for (char c : text) {
    if (CursorPos >= MaxLength) break;
    int p = NextPlaceholder(CursorPos, true);
    if (p < 0) break;
    CursorPos = uint16_t(p);
    uint16_t before = CursorPos;
    bool last = NextPlaceholder(CursorPos + 1, true) < 0;
    // Once the last placeholder is filled and the cursor can't advance, the loop must stop, or
    // each remaining character would overwrite that same cell.
    if (PictureType(c) && last && CursorPos == before) break;
  }
}

void TAbstractInput::Draw() {
  if (!(InputFlags & ifHidden)) {
    cellui::tInputLine::Draw();
    return;
  }
  // The mask has the length of the real text, so cursor and scrolling come out the same; the text
  // itself is put back after drawing.
  std::string saved = std::move(Data);
  Data.assign(saved.size(), 'X');
  cellui::tInputLine::Draw();
  Data = std::move(saved);
}

// Steps back over separators, then to the start of the word before them. In "ab, cd" the cursor
// goes from 6 to 4, and from 4 to 0.
void TAbstractInput::WordLeft() {
  int i = int(CursorPos) - 1;
  while (i >= 0 && i < int(Data.size()) && IsSeparator(Data[size_t(i)])) --i;
  while (i > 0 && !IsSeparator(Data[size_t(i - 1)])) --i;
  CursorPos = uint16_t(std::max(i, 0));
  if (FirstVisible > CursorPos) FirstVisible = CursorPos;
}

// Leaves the current word, then passes the separators behind it: in "ab, cd" the cursor goes from
// 0 to 4. The closing loop scrolls so that the cursor doesn't end up at the right edge of the
// view.
void TAbstractInput::WordRight() {
  size_t i = CursorPos;
  if (i < Data.size() && !IsSeparator(Data[i]))
    while (i < Data.size() && !IsSeparator(Data[i])) ++i;
  while (i < Data.size() && IsSeparator(Data[i])) ++i;
  CursorPos = uint16_t(i);
  while (FirstVisible + Width < CursorPos + 3 && FirstVisible + Width <= MaxLength) ++FirstVisible;
}

// Lets WordRight find the end, then removes what the cursor passed over and puts it back. The
// separators after the word go too: "ab, cd" at position 0 becomes "cd".
void TAbstractInput::DeleteWordRight() {
  uint16_t start = CursorPos;
  WordRight();
  if (start < Data.size()) Data.erase(start, size_t(CursorPos - start));
  CursorPos = start;
  if (CursorPos > Data.size()) CursorPos = uint16_t(Data.empty() ? 0 : Data.size() - 1);
}

// The character under the cursor is removed along with the part of the word before it. In "ab cd"
// with the cursor on 'd', at is 4 and n stops at 3; two characters go, "ab " remains and the
// cursor is at 2.
void TAbstractInput::DeleteWordLeft() {
  if (Data.empty()) return;
  int at = std::min<int>(CursorPos, int(Data.size()) - 1);
  int n = at;
  while (n > 0 && IsSeparator(Data[size_t(n)])) --n;
  while (n > 0 && !IsSeparator(Data[size_t(n - 1)])) --n;
  Data.erase(size_t(n), size_t(at - n + 1));
  CursorPos = uint16_t(std::max(n - 1, 0));
  while (FirstVisible > CursorPos - 2 && FirstVisible > 0) --FirstVisible;
}

// The word keys; true when the key did its work (the key itself stays for the input line).
bool TAbstractInput::WordKey(uint16_t key) {
  const bool pic = PictureMode();
  switch (key) {
    case cellui::kbCtrlE:
      if (pic) {
        BlankPlaceholders(0, CursorPos + 1);
        CursorPos = uint16_t(std::max(NextPlaceholder(0, true), 0));
      } else {
        DeleteWordLeft();
      }
      return true;
    // In picture mode both keys blank from the cursor to the end. Without a picture, Ctrl-T
    // removes one word and Ctrl-End the rest of the text.
    case cellui::kbCtrlT:
    case cellui::kbCtrlEnd:
      if (pic) BlankPlaceholders(CursorPos, int(Data.size()));
      else if (key == cellui::kbCtrlT) DeleteWordRight();
      else if (CursorPos < Data.size()) Data.erase(CursorPos);
      return true;
    case cellui::kbCtrlLeft:
      WordLeft();
      return true;
    case cellui::kbCtrlRight:
      // Words are the picture's groups here, not those of the text: pass the current run of
      // placeholders, then go to the next one. In "##.##.##" the cursor goes from 0 to 3; in the
      // last group it stays.
      if (pic) {
        size_t i = CursorPos;
        while (i < Data.size() && i < Picture_.size() && IsPlaceholder(Picture_[i])) ++i;
        int p = NextPlaceholder(int(i), true);
        if (p >= 0) CursorPos = uint16_t(p);
      } else {
        WordRight();
      }
      return true;
    case cellui::kbCtrlHome:
      if (pic) {
        BlankPlaceholders(0, CursorPos);
        CursorPos = uint16_t(std::max(NextPlaceholder(0, true), 0));
      } else {
        // Moves only: removing what lies before the cursor would lose typed text silently.
        CursorPos = 0;
        FirstVisible = 0;
      }
      return true;
    // Reads the bound field again, which drops whatever was typed since it was last stored.
    case cellui::kbCtrlR:
      if (FieldData != nullptr) SetData(FieldData);
      return true;
    default:
      return false;
  }
}

// The character is the low byte of KeyCode; the high byte is kept as it came.
void TAbstractInput::Recase(TEvent& e) {
  char c = char(e.KeyCode & 0xFF);
  if (InputFlags & ifUpper) c = core::UpCase(c);
  if (InputFlags & ifLower) c = core::LoCase(c);
  e.KeyCode = uint16_t((e.KeyCode & 0xFF00) | uint8_t(c));
}

// Typing, Backspace and Ctrl-Y are done here and the event is cleared, because the plain input
// line would insert or remove characters and push the literals out of place. Other keys go to the
// input line.
void TAbstractInput::PictureKey(TEvent& e) {
  const uint16_t key = e.KeyCode;
  const char ch = char(key & 0xFF);
  const int n = int(std::min<size_t>(Picture_.size(), MaxLength));
  if (key == cellui::kbBack) {
    if (CursorPos > 0) {
      // Backspace blanks the nearest placeholder to the left, hopping over literals: in "12.34"
      // with the cursor at 3 it clears the '2' at 1 and stops there.
      int p = NextPlaceholder(CursorPos - 1, false);
      if (p >= 0) {
        Data[size_t(p)] = ' ';
        CursorPos = uint16_t(p);
      }
      SelectionStart = SelectionEnd = 0;
    }
  } else if (key == cellui::kbCtrlY) {
    // Data is rebuilt from the picture, which also restores its literals and length, and then all
    // placeholders are blanked.
    Data = Picture_.substr(0, size_t(n));
    BlankPlaceholders(0, n);
    CursorPos = uint16_t(std::max(NextPlaceholder(0, true), 0));
    SelectionStart = SelectionEnd = 0;
  } else if (uint8_t(ch) >= 32 && (key & 0xFF) != 0) {
    // The result is not needed: a character that doesn't fit is swallowed along with the event.
    PictureType(ch);
    SelectionStart = SelectionEnd = 0;
  } else {
    const uint16_t old = CursorPos;
    cellui::tInputLine::HandleEvent(e);
    // After a cursor move by the input line, the cursor is brought onto a placeholder, looking
    // first in the direction of the move and then the other way. ifFreeTyping lets it rest on
    // literals.
    if (CursorPos != old && !(InputFlags & ifFreeTyping)) {
      int p = NextPlaceholder(CursorPos, CursorPos > old);
      if (p < 0) p = NextPlaceholder(CursorPos, CursorPos <= old);
      if (p >= 0) CursorPos = uint16_t(p);
    }
    if (n > 0 && CursorPos > n - 1) CursorPos = uint16_t(n - 1);
    DrawView();
    return;
  }
  DrawView();
  ClearEvent(e);
}

void TAbstractInput::HandleEvent(TEvent& e) {
  // A click on this input would take the focus from the current view, so that view is first asked
  // whether it may be left; if it refuses, the click is dropped.
  if (e.What == evMouseDown && Owner != nullptr && Owner->Current != nullptr &&
      Owner->Current != this && !Owner->Current->Valid(cmValidLeave)) {
    ClearEvent(e);
    return;
  }
  if (e.What == evBroadcast) {
    if (e.Command == cmStoreValues && FieldData != nullptr) {
      try {
        ReConvert(FieldData);
      } catch (const std::exception& x) {
        // For an exception that RemovableException accepts, the input is selected, which brings
        // the user to the value at fault. The exception goes on to the caller either way.
        if (core::RemovableException(x)) Select();
        throw;
      }
    } else if (e.Command == cmReloadValues && FieldData != nullptr) {
      SetData(FieldData);
    }
  }
  if (e.What == evKeyDown && (State & cellui::sfSelected)) {
    const uint16_t key = e.KeyCode;
    // Tab and Shift-Tab check the input before the focus moves; a refusal eats the key. Valid may
    // also raise, and then the key goes no further here.
    if (key == cellui::kbTab || key == cellui::kbShiftTab) {
      if (!Valid(cmValidLeave)) {
        ClearEvent(e);
        return;
      }
    } else if ((InputFlags & ifHidden) &&
               (key == cellui::kbCtrlC || key == cellui::kbCtrlIns || key == cellui::kbShiftDel)) {
      // A hidden text never leaves the input.
      ClearEvent(e);
      return;
    } else if (WordKey(key)) {
      DrawView();
    }
    // The event is tested again because the steps above may have changed it. From here on, picture
    // mode takes every key, so the filter below applies only to inputs without a picture.
    if (e.What == evKeyDown && PictureMode()) {
      PictureKey(e);
      return;
    }
    const char ch = char(key & 0xFF);
    // Only character keys are filtered; control and function keys, whose low byte is below 32,
    // always pass on. ifFreeTyping switches the filter off.
    if (e.What == evKeyDown && uint8_t(ch) >= 32 && !(InputFlags & ifFreeTyping)) {
      if (!Filter.test(uint8_t(ch))) {
        ClearEvent(e);
        return;
      }
    }
    // The case is changed after the filter, so the filter has to contain the characters as they
    // are typed.
    if (e.What == evKeyDown && uint8_t(ch) >= 32) Recase(e);
  }
  cellui::tInputLine::HandleEvent(e);
}

bool TAbstractInput::Valid(uint16_t command) {
  if (!cellui::tInputLine::Valid(command)) return false;
  if (command == cmValidAccept || command == cmValidLeave) {
    // Any view in the owner can veto by answering the broadcast, which carries this input as its
    // argument. A non-null reply means refused.
    if (!(State & cellui::sfDisabled) && Owner != nullptr &&
        cellui::Message(Owner, evBroadcast, cmInputChecking, reinterpret_cast<uintptr_t>(this)) !=
            nullptr) {
      Select();
      SelectAll(true);
      return false;
    }
    // Conversion is tried on a scratch buffer, so a bad text raises before the bound field is
    // touched. The extra byte keeps the buffer non-empty when DataSize() is 0.
    std::vector<uint8_t> scratch(size_t(DataSize()) + 1, 0);
    try {
      FullField();
      ReConvert(scratch.data());
    } catch (const std::exception&) {
      Select();
      if (command == cmValidLeave) SelectAll(true);
      throw;
    }
    bool ok = WorkMitExit();
    // The field is written only on leaving, not on accepting, and after WorkMitExit, so it
    // receives the cleaned-up text.
    if (ok && command == cmValidLeave && (InputFlags & ifWriteThrough) && FieldData != nullptr)
      ReConvert(FieldData);
    return ok;
  }
  // Answers whether the text still matches the bound field. With neither compare flag set, or with
  // no field, the answer is yes.
  if (command == cmValidUnchanged) {
    bool same = true;
    if ((InputFlags & ifCompareText) && FieldData != nullptr) {
      // WorkMitExit works on Data, so the field's text is put there for a moment and passes
      // through the same clean-up as typed text; then the user's text is restored. Case is ignored
      // in the comparison.
      std::string saved = Data;
      std::string made;
      Convert(Data);
      made = WorkMitExit() ? Data : std::string();
      Data = saved;
      same = core::UpperCase(made) == core::UpperCase(Data);
    }
    if (same && (InputFlags & ifCompareValue) && FieldData != nullptr) {
      std::vector<uint8_t> scratch(size_t(DataSize()) + 1, 0);
      try {
        FullField();
        ReConvert(scratch.data());
        same = std::memcmp(scratch.data(), FieldData, DataSize()) == 0;
      } catch (const core::Exception&) {
        same = false;
      }
    }
    return same;
  }
  return true;
}

// Stored form, after the input line's: InputFlags (2), then the picture as a short string in
// picture mode, otherwise the 32 bytes of the filter, character 0 in the low bit of byte 0.
void TAbstractInput::Store(core::tStream& s) {
  cellui::tInputLine::Store(s);
  s.WriteU16(InputFlags);
  if (PictureMode()) {
    s.WriteStr(std::string_view(Picture_));
  } else {
    uint8_t bytes[32] = {};
    // Character 65, for example, is bit 1 of byte 8.
    for (size_t c = 0; c < 256; ++c)
      if (Filter.test(c)) bytes[c / 8] = uint8_t(bytes[c / 8] | 1 << (c % 8));
    s.WriteRaw(bytes, 32);
  }
}

void TAbstractInput::Load(core::tStream& s) {
  cellui::tInputLine::Load(s);
  // The default constructor, unlike the one with bounds, doesn't ask for broadcasts, so the bit is
  // set again here.
  EventMask |= evBroadcast;
  // The flags have to be read first, because they decide which of the two forms follows.
  InputFlags = s.ReadU16();
  if (PictureMode()) {
    s.ReadShortStr(Picture_);
  } else {
    uint8_t bytes[32];
    s.ReadRaw(bytes, 32);
    // A new object starts with the default filter, whose bits would otherwise remain beside the
    // loaded ones.
    Filter.reset();
    for (size_t c = 0; c < 256; ++c)
      if (bytes[c / 8] >> (c % 8) & 1) Filter.set(c);
  }
}

// ---- TInputCountType -------------------------------------------------------------------------

TInputCountType::TInputCountType(void* field_data, const tRect& bounds, int max_length)
    : TAbstractInput(field_data, bounds, max_length) {
  StatusLineID = kCountStatusId;
}

// min and max point to values in the form of the bound type, DataSize() bytes each. Making the
// text here is what first fills the integer and Comp inputs.
void TInputCountType::SetLimits(const void* min, const void* max) {
  std::memcpy(Min.data(), min, DataSize());
  std::memcpy(Max.data(), max, DataSize());
  if (FieldData != nullptr) MakeText();
}

// Zero is blanked before padding, so a hidden zero stays empty. With ifShowZero and ifZeroPad and
// MaxLength 4, "0" becomes "0000" and "7" becomes "0007".
void TInputCountType::ZeroRules(std::string& text) const {
  if (text == "0" && !(InputFlags & ifShowZero)) text.clear();
  if ((InputFlags & ifZeroPad) && !text.empty() && text.size() < MaxLength)
    text.insert(0, MaxLength - text.size(), '0');
}

void TInputCountType::Convert(std::string& out) {
  out.clear();
  if (FieldData == nullptr) return;
  Str(FieldData, out);
  ZeroRules(out);
  // A number that doesn't fit is shown as stars and not cut, since cut digits would read as
  // another value: 1234 at MaxLength 3 shows "***".
  if (out.size() > MaxLength) out.assign(MaxLength, '*');
}

// Recognises the stars that Convert put there, so that leaving the input untouched keeps the
// field's value instead of failing to parse. True implies FieldData is set, because Convert gives
// an empty text without it; the ReConvert methods rely on that when they copy from it.
bool TInputCountType::ShowsUnchangedOverflow() {
  if (Data.empty() || Data.find_first_not_of('*') != std::string::npos) return false;
  std::string shown;
  Convert(shown);
  return shown == Data;
}

bool TInputCountType::WorkMitExit() {
  if (!TAbstractInput::WorkMitExit()) return false;
  std::string text = Data;
  ZeroRules(text);
  if (text != Data) {
    Data = text.substr(0, MaxLength);
    CursorPos = std::min<uint16_t>(CursorPos, uint16_t(Data.size()));
    FirstVisible = std::min(FirstVisible, CursorPos);
    DrawView();
  }
  return true;
}

// The text was made before the flag was known, so a zero was blanked then; it is put back as "0".
void TInputCountType::SetFlags(uint16_t bits) {
  TAbstractInput::SetFlags(bits);
  if ((bits & ifShowZero) && Data.empty()) Data = "0";
}

void TInputCountType::HandleEvent(TEvent& e) {
  if (e.What == evKeyDown && e.KeyCode == cellui::kbCtrlK && (State & cellui::sfSelected)) {
    // Ctrl-K only issues the command; the calculator opens when cmCalcService arrives, whichever
    // way it was sent.
    PutCommand(cmCalcService, e);
    return;
  }
  if (e.What == evCommand && e.Command == cmCalcService) {
    ClearEvent(e);
    SerVic();
    return;
  }
  TAbstractInput::HandleEvent(e);
}

// An empty text opens the calculator at 0, and a text that isn't entirely a number opens it in its
// error state.
void TInputCountType::SerVic() {
  std::string text = TrimRight(TrimLeft(Data));
  long double value = 0;
  bool error = false;
  if (!text.empty()) {
    char* end = nullptr;
    value = std::strtold(text.c_str(), &end);
    error = end == text.c_str() || *end != 0;
  }
  core::tReal48 r{};
  // The value is rounded to the 48-bit real before it is shown, so that the comparison at the end
  // is made with the rounded value. If it doesn't fit that type it is used as it is.
  if (!error && core::ExtendedToReal48(value, r.data())) value = core::Real48ToExtended(r.data());
  auto answer = g_calculator ? g_calculator(value, error) : std::nullopt;
  if (!answer) {
    cellui::MessageBoxSt(kMsgNoService, cellui::mfOKButton);
    return;
  }
  if (answer->first == cellui::cmCancel) return;
  std::string number = TrimRight(TrimLeft(answer->second));
  char* end = nullptr;
  long double back = std::strtold(number.c_str(), &end);
  // The display shows the value we gave it: keep the text, which may say more than the
  // calculator's digits.
  if (!error && end != number.c_str() && *end == 0 && back == value) return;
  Data = number.substr(0, MaxLength);
  SelectAll(true);
}

void TInputCountType::StrLimit(int which, std::string& out) {
  Str(which == 0 ? Min.data() : Max.data(), out);
}

void TInputCountType::RaiseOutOfRange() {
  std::string lo, hi;
  StrLimit(0, lo);
  StrLimit(1, hi);
  RaiseInputError(FillIn(kMsgOutOfRange, lo, hi));
}

// Stored form, after the typed input's: Min and Max, DataSize bytes each, as the bound type.
void TInputCountType::Store(core::tStream& s) {
  TAbstractInput::Store(s);
  s.WriteRaw(Min.data(), DataSize());
  s.WriteRaw(Max.data(), DataSize());
}

void TInputCountType::Load(core::tStream& s) {
  TAbstractInput::Load(s);
  uint16_t n = std::min<uint16_t>(DataSize(), uint16_t(Min.size()));
  s.ReadRaw(Min.data(), n);
  s.ReadRaw(Max.data(), n);
}

// ---- Integer members --------------------------------------------------------------------------

void tInputIntegerTypes::Init(int64_t min, int64_t max, int64_t low, int64_t high) {
  // min >= max stands for "no limits given", so passing 0 and 0 selects the full range of the
  // type.
  if (min >= max) {
    min = low;
    max = high;
  }
  uint8_t a[8], b[8];
  Put(a, min);
  Put(b, max);
  // The minus depends on the type's range, not on the given limits: a signed type with min 0 still
  // lets it be typed, and the range check then refuses the value.
  Filter = FilterOf(low < 0 ? "-0123456789" : "0123456789");
  SetLimits(a, b);
}

void tInputIntegerTypes::Str(const void* value, std::string& out) { out = std::to_string(Get(value)); }

void tInputIntegerTypes::ReConvert(void* dest) {
  if (ShowsUnchangedOverflow()) {
    // dest may be FieldData itself when the input writes through, hence memmove.
    std::memmove(dest, FieldData, DataSize());
    return;
  }
  std::string text = TrimRight(TrimLeft(Data));
  // An empty text counts as 0 and still has to pass the limits, so with a min of 1 it is out of
  // range.
  int64_t v = 0;
  if (!text.empty()) {
    // strtoll sets errno on overflow but doesn't clear it on success, so an old ERANGE would make
    // a good number look bad.
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    // The whole text has to be used up: "12-3" passes the character filter but stops parsing at
    // the second minus and is refused.
    if (end == text.c_str() || *end != 0 || errno == ERANGE)
      RaiseInputError(FillIn(kMsgBadInteger, Data, ""));
    v = parsed;
  }
  // Checked in 64 bits before Put narrows the value; 300 in a byte input is refused here and would
  // otherwise be stored as 44.
  if (v < Get(Min.data()) || v > Get(Max.data())) RaiseOutOfRange();
  Put(dest, v);
}

// memcpy moves the value in and out, so the bound field needs no alignment. Put narrows without a
// check and relies on ReConvert having tested the limits.
#define DIALOGS_INTEGER_BODY(Name, Type, Low, High)                                       \
  Name::Name(void* field_data, const tRect& bounds, int max_length, int64_t min,         \
             int64_t max)                                                                \
      : tInputIntegerTypes(field_data, bounds, max_length) {                             \
    Init(min, max, Low, High);                                                           \
  }                                                                                      \
  int64_t Name::Get(const void* p) const {                                               \
    Type v;                                                                              \
    std::memcpy(&v, p, sizeof v);                                                        \
    return v;                                                                            \
  }                                                                                      \
  void Name::Put(void* p, int64_t v) const {                                             \
    Type t = Type(v);                                                                    \
    std::memcpy(p, &t, sizeof t);                                                        \
  }
// The last two numbers are the limits used when the caller gives none. For the 16-bit and 32-bit
// signed types they are symmetric and leave out the lowest value.
DIALOGS_INTEGER_BODY(TInputByte, uint8_t, 0, 255)
DIALOGS_INTEGER_BODY(TInputShortInt, int8_t, -128, 127)
DIALOGS_INTEGER_BODY(TInputWord, uint16_t, 0, 65535)
DIALOGS_INTEGER_BODY(TInputInteger, int16_t, -32767, 32767)
DIALOGS_INTEGER_BODY(TInputLongInt, int32_t, -2147483647, 2147483647)
#undef DIALOGS_INTEGER_BODY

// ---- Comp ----------------------------------------------------------------------------------------

TInputComp::TInputComp(void* field_data, const tRect& bounds, int max_length, int64_t min,
                       int64_t max)
    : TInputCountType(field_data, bounds, max_length) {
  if (min >= max) {
    // Slightly inside the 64-bit range, so a value within these default limits can be rounded to
    // int64_t without overflow.
    min = -9200000000000000000LL;
    max = 9200000000000000000LL;
  }
  Filter = FilterOf("-0123456789");
  SetLimits(&min, &max);
}

void TInputComp::Str(const void* value, std::string& out) {
  int64_t v;
  std::memcpy(&v, value, 8);
  out = std::to_string(v);
}

void TInputComp::ReConvert(void* dest) {
  if (ShowsUnchangedOverflow()) {
    std::memmove(dest, FieldData, DataSize());
    return;
  }
  std::string text = TrimRight(TrimLeft(Data));
  long double v = 0;
  // A point is refused before parsing, as otherwise "1.5" would be read and silently rounded to a
  // whole number.
  if (text.find('.') != std::string::npos) RaiseInputError(FillIn(kMsgBadNumber, Data, ""));
  if (!text.empty()) {
    char* end = nullptr;
    v = std::strtold(text.c_str(), &end);
    if (end == text.c_str() || *end != 0 || std::isnan(v) || std::isinf(v))
      RaiseInputError(FillIn(kMsgBadNumber, Data, ""));
  }
  int64_t lo, hi;
  std::memcpy(&lo, Min.data(), 8);
  std::memcpy(&hi, Max.data(), 8);
  if (v < (long double)lo || v > (long double)hi) RaiseOutOfRange();
  const int64_t r = std::llroundl(v);
  std::memcpy(dest, &r, 8);
}

// ---- Real members -----------------------------------------------------------------------------

void tInputRealTypes::Init(int decimals, long double min, long double max, long double range) {
  Decimals = uint8_t(std::clamp(decimals, 0, 255));
  if (min >= max) {
    min = -range;
    max = range;
  }
  RMin = min;
  RMax = max;
  Filter = FilterOf("-.0123456789");
  if (FieldData == nullptr) return;
  std::string text;
  Convert(text);
  text = TrimLeft(text);
  size_t limit = MaxLength;
  size_t point = text.find('.');
  if (point != std::string::npos && point >= MaxLength && limit > 0) --limit;
  Data = text.substr(0, limit);
  ZeroRules(Data);
}

// Cuts decimals without rounding, then drops trailing zeros and a bare point. With Decimals 2,
// "3.14159" gives "3.14", "2.500" gives "2.5" and "2.000" gives "2"; with ifKeepZeros, "2.500"
// stays at "2.50".
std::string tInputRealTypes::Cut(std::string text) const {
  size_t point = text.find('.');
  if (point == std::string::npos) return text;
  if (text.size() > point + 1 + Decimals) text.resize(point + 1 + Decimals);
  if (!(InputFlags & ifKeepZeros))
    while (!text.empty() && text.back() == '0' && text.size() > point + 1) text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

void tInputRealTypes::Str(const void* value, std::string& out) {
  // More digits than shown, so that the cut below never sees a rounded last decimal.
  char buf[128];
  // With Decimals 2 the value 1.999 is printed as 1.99900 and shown as 1.99; printing two decimals
  // directly would give 2.00.
  std::snprintf(buf, sizeof buf, "%*.*Lf", int(MaxLength), int(Decimals) + 3, Get(value));
  std::string text = buf;
  // The extra digits may have rounded up into the shown ones; that is as close as printing
  // gets, and exact for every value typed with Decimals digits.
  out = Cut(TrimLeft(text));
}

void tInputRealTypes::SetData(const void* rec) {
  TAbstractInput::SetData(rec);
  Data = TrimLeft(Data);
}

void tInputRealTypes::HandleEvent(TEvent& e) {
  // Noted before the call, because the handler may clear or change the event.
  const bool typed = e.What == evKeyDown && uint8_t(e.KeyCode & 0xFF) >= 32;
  TInputCountType::HandleEvent(e);
  // Adds the point once the whole part has used its room: with MaxLength 8 and Decimals 2, that is
  // when the cursor reaches 5, leaving one place for the point and two for the decimals.
  if (typed && Decimals > 0 && CursorPos == MaxLength - Decimals - 1 &&
      Data.find('.') == std::string::npos && Data.size() < MaxLength) {
    Data += '.';
    CursorPos = uint16_t(Data.size());
    DrawView();
  }
}

bool tInputRealTypes::WorkMitExit() {
  if (!TInputCountType::WorkMitExit()) return false;
  std::string text = Cut(Data);
  // Padding follows Cut, which may just have removed zeros: with Decimals 2, "3" becomes "3.00"
  // and "3.5" becomes "3.50". An empty text stays empty.
  if ((InputFlags & ifPadDecimals) && Decimals > 0 && !text.empty()) {
    size_t point = text.find('.');
    if (point == std::string::npos) {
      text += '.';
      point = text.size() - 1;
    }
    size_t have = text.size() - point - 1;
    if (have < Decimals) text.append(Decimals - have, '0');
  }
  Data = text.substr(0, MaxLength);
  CursorPos = std::min<uint16_t>(CursorPos, uint16_t(Data.size()));
  FirstVisible = std::min(FirstVisible, CursorPos);
  DrawView();
  return true;
}

void tInputRealTypes::ReConvert(void* dest) {
  if (ShowsUnchangedOverflow()) {
    std::memmove(dest, FieldData, DataSize());
    return;
  }
  std::string text = TrimRight(TrimLeft(Data));
  long double v = 0;
  if (!text.empty()) {
    char* end = nullptr;
    v = std::strtold(text.c_str(), &end);
    if (end == text.c_str() || *end != 0 || std::isnan(v) || std::isinf(v))
      RaiseInputError(FillIn(kMsgBadNumber, Data, ""));
  }
  // "-0", or a negative figure whose decimals were cut away, is zero: a negative zero is the
  // engine's empty value of a real, which a key refuses.
  if (v == 0) v = 0;
  // The small margin admits a value equal to a limit when the two differ only by rounding. Put
  // comes last and returns false if the number is too large for the type, which is reported as out
  // of range too.
  if (v < RMin - 1e-10L || v > RMax + 1e-10L || !Put(dest, v)) RaiseOutOfRange();
}

void tInputRealTypes::StrLimit(int which, std::string& out) {
  // More digits than a long double holds say nothing more.
  char buf[64];
  // %Lg changes to exponent form for large limits, so 1.7e38 reads as 1.7e+38 in the message and
  // not as 39 digits.
  std::snprintf(buf, sizeof buf, "%.*Lg", std::clamp<int>(MaxLength, 1, 30),
                which == 0 ? RMin : RMax);
  out = buf;
}

// Stored form, after the typed input's: 2 x DataSize bytes in the place of the count type's
// limits (the first bytes of the block that follows; not read back), then Decimals (1), Min
// and Max as 10-byte reals.
void tInputRealTypes::Store(core::tStream& s) {
  // Goes past TInputCountType::Store on purpose: that one would write Min and Max, which real
  // inputs don't fill.
  TAbstractInput::Store(s);
  uint8_t bytes[21];
  bytes[0] = Decimals;
  // A long double takes more than 10 bytes in memory, but its value is in the first 10; the rest
  // is padding and isn't stored.
  auto put = [](uint8_t* at, long double v) {
    uint8_t raw[sizeof(long double)] = {};
    std::memcpy(raw, &v, sizeof v);
    std::memcpy(at, raw, 10);
  };
  put(bytes + 1, RMin);
  put(bytes + 11, RMax);
  s.WriteRaw(bytes, std::min<size_t>(2u * DataSize(), sizeof bytes));
  s.WriteRaw(bytes, sizeof bytes);
}

void tInputRealTypes::Load(core::tStream& s) {
  TAbstractInput::Load(s);
  uint8_t skip[21];
  // Has to skip exactly as many bytes as Store wrote in that place: 8 for a 4-byte field, and at
  // most 21.
  s.ReadRaw(skip, std::min<size_t>(2u * DataSize(), sizeof skip));
  Decimals = s.ReadU8();
  RMin = s.ReadExtended();
  RMax = s.ReadExtended();
}

// Init stands in the concrete constructor because the text it makes calls the class's own Get.
#define DIALOGS_REAL_CTOR(Name, Range)                                                    \
  Name::Name(void* field_data, const tRect& bounds, int max_length, int decimals,        \
             long double min, long double max)                                           \
      : tInputRealTypes(field_data, bounds, max_length) {                                \
    Init(decimals, min, max, Range);                                                     \
  }
// Each range lies just inside what its type can hold, so the default limits themselves can be
// stored.
DIALOGS_REAL_CTOR(TInputReal, 1.7e38L)
DIALOGS_REAL_CTOR(TInputSingle, 3.4e38L)
DIALOGS_REAL_CTOR(TInputDouble, 1.7e308L)
DIALOGS_REAL_CTOR(TInputExtended, 1.1e4932L)
#undef DIALOGS_REAL_CTOR

long double TInputReal::Get(const void* p) const {
  return core::Real48ToExtended(static_cast<const uint8_t*>(p));
}
// On failure p is left as it was. The same holds for the single and double versions.
bool TInputReal::Put(void* p, long double v) const {
  core::tReal48 r;
  if (!core::ExtendedToReal48(v, r.data())) return false;
  std::memcpy(p, r.data(), r.size());
  return true;
}
long double TInputSingle::Get(const void* p) const {
  float f;
  std::memcpy(&f, p, sizeof f);
  return f;
}
bool TInputSingle::Put(void* p, long double v) const {
  float f = float(v);
  // A finite number too large for a float shows up as infinity after the cast.
  if (std::isinf(f)) return false;
  std::memcpy(p, &f, sizeof f);
  return true;
}
long double TInputDouble::Get(const void* p) const {
  double d;
  std::memcpy(&d, p, sizeof d);
  return d;
}
bool TInputDouble::Put(void* p, long double v) const {
  double d = double(v);
  if (std::isinf(d)) return false;
  std::memcpy(p, &d, sizeof d);
  return true;
}
long double TInputExtended::Get(const void* p) const {
  // The field holds 10 bytes and a long double is larger, so the remaining bytes are zeroed before
  // the whole is copied.
  uint8_t raw[sizeof(long double)] = {};
  std::memcpy(raw, p, 10);
  long double v;
  std::memcpy(&v, raw, sizeof v);
  return v;
}
bool TInputExtended::Put(void* p, long double v) const {
  uint8_t raw[sizeof(long double)] = {};
  std::memcpy(raw, &v, sizeof v);
  std::memcpy(p, raw, 10);
  return true;
}

// ---- String members ---------------------------------------------------------------------------

TInputString::TInputString(void* field_data, const tRect& bounds, int max_length)
    : TAbstractInput(field_data, bounds, max_length) {
  if (auto* s = static_cast<uint8_t*>(FieldData); s != nullptr && s[0] > MaxLength)
    s[0] = uint8_t(MaxLength);
  MakeText();
}

void TInputString::Convert(std::string& out) {
  out.clear();
  if (const auto* s = static_cast<const uint8_t*>(FieldData); s != nullptr)
    out.assign(reinterpret_cast<const char*>(s) + 1, std::min<size_t>(s[0], MaxLength));
}

// Byte 0 gets the length and the text follows without a terminator: "abc" is stored as 3, 'a',
// 'b', 'c'. dest needs MaxLength + 1 bytes; those behind the text are left alone. In picture mode
// the literals are stored too.
void TInputString::ReConvert(void* dest) {
  auto* d = static_cast<uint8_t*>(dest);
  size_t n = std::min<size_t>(Data.size(), MaxLength);
  d[0] = uint8_t(n);
  std::memcpy(d + 1, Data.data(), n);
}

TInputASCIIZ::TInputASCIIZ(void* field_data, const tRect& bounds, int max_length)
    : TAbstractInput(field_data, bounds, max_length) {
  // If no terminator is found within MaxLength + 1 bytes, the field is emptied, not cut as a short
  // string is.
  if (auto* s = static_cast<char*>(FieldData); s != nullptr && strnlen(s, MaxLength + 1) > MaxLength)
    s[0] = 0;
  MakeText();
}

void TInputASCIIZ::Convert(std::string& out) {
  out.clear();
  if (const auto* s = static_cast<const char*>(FieldData); s != nullptr)
    out.assign(s, strnlen(s, MaxLength));
  ApplyCaseAndTrims(out);
}

// The terminator comes after up to MaxLength characters, so dest needs MaxLength + 1 bytes.
void TInputASCIIZ::ReConvert(void* dest) {
  auto* d = static_cast<char*>(dest);
  size_t n = std::min<size_t>(Data.size(), MaxLength);
  std::memcpy(d, Data.data(), n);
  d[n] = 0;
}

}  // namespace dialogs
