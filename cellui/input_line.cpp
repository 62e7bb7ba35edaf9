// The one-line input: editing, selection, scrolling and the program's and system clipboards.
#include <algorithm>

#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/clipboard.h"
#include "core/object_stream.h"

namespace cellui {

// Edits one line of bytes held in Data; the cursor, the scroll offset and the half-open selection
// [SelectionStart, SelectionEnd) are all indexes into it. HandleEvent turns keys and mouse events
// into changes of these fields and then redraws, while Draw reads them and changes none. Pasted
// text goes through InsertDataFromString, which sends an event and passes DefaultInsert along with
// it, and from there to DoInsertDataFromString. Code that changes Data must restore FirstVisible
// <= CursorPos <= Data.size(), because the edits index with these positions unchecked.
VT_DEFINE_CLASS(tInputLine, tView, 11)

namespace {
// The first byte is the length, four entries. Draw uses entry 1 for an unfocused line, 2 for a
// focused one, 3 for the selection and 4 for the scroll arrows.
constexpr uint8_t kInputPalette[] = {4, 19, 19, 20, 21};
bool g_win_clipboard = false;
}  // namespace

bool& WinClipboardAllowed() { return g_win_clipboard; }

tInputLine::tInputLine() { InstallHandlers(); }

tInputLine::tInputLine(const tRect& bounds, int max_length) : tView(bounds) {
  // The text travels as a short string with a one-byte length, hence the cap of 255.
  MaxLength = uint16_t(std::clamp(max_length, 0, 255));
  State |= sfCursorVis;
  Options |= ofSelectable | ofFirstClick;
  InstallHandlers();
}

tInputLine* tInputLine::tCreate() {
  auto* line = new tInputLine(tRect{{0, 0}, {10, 1}}, 255);
  line->AfterConstruction();
  return line;
}

void tInputLine::DispatchById(core::tMessage& message) {
  if (message.MessageId != kMsgInputLineData) {
    tView::DispatchById(message);
    return;
  }
  // The receiver gets the live string, so a change made through this pointer skips the cut and the
  // clamping that fSetData does.
  message.Extra = &Data;
  ClearMessage(message);
}

void tInputLine::InstallHandlers() {
  core::InstallEventHandler(this, kEvInputSetString,
                            core::tEventHandler::Of<&tInputLine::SetStringHandler>(this));
}

core::PString tInputLine::GetPalette() const { return kInputPalette; }

void tInputLine::fSetData(std::string_view text) {
  // The copy is built before Data is assigned, so text may be a view of Data itself, as it is when
  // SetMaxLen calls.
  Data = std::string(text.substr(0, MaxLength));
  CursorPos = std::min<uint16_t>(CursorPos, uint16_t(Data.size()));
  FirstVisible = std::min<uint16_t>(FirstVisible, CursorPos);
  SelectionStart = SelectionEnd = 0;
}

void tInputLine::SetMaxLen(int n) {
  MaxLength = uint16_t(std::clamp(n, 0, 255));
  fSetData(Data);
}

// rec needs room for DataSize() bytes. With MaxLength 5 and the text abc it receives 3, a, b, c,
// 0, 0.
void tInputLine::GetData(void* rec) {
  auto* out = static_cast<uint8_t*>(rec);
  std::fill_n(out, DataSize(), 0);
  out[0] = uint8_t(Data.size());
  std::copy(Data.begin(), Data.end(), out + 1);
}

void tInputLine::SetData(const void* rec) {
  const auto* in = static_cast<const uint8_t*>(rec);
  size_t len = std::min<size_t>(in[0], MaxLength);
  Data.assign(reinterpret_cast<const char*>(in) + 1, len);
  // With everything selected, the next character typed replaces the old text, unless sfCursorIns
  // is set.
  SelectAll(true);
}

void tInputLine::SelectAll(bool enable) {
  CursorPos = 0;
  FirstVisible = 0;
  SelectionStart = 0;
  SelectionEnd = enable ? uint16_t(Data.size()) : 0;
  DrawView();
}

bool tInputLine::CanScroll(int delta) const {
  if (delta < 0) return FirstVisible > 0;
  // The two edge cells are kept for arrows, so Width - 2 characters fit. At Width 10 and
  // FirstVisible 0, 8 characters do not scroll (10 > 10 fails) and 9 do.
  if (delta > 0) return int(Data.size()) - FirstVisible + 2 > Width;
  return false;
}

// Leaves the selection bounds as they were, now stale; HandleEvent resets them at its end.
void tInputLine::DeleteSelect() {
  if (SelectionStart < SelectionEnd && SelectionStart < Data.size()) {
    Data.erase(SelectionStart, size_t(SelectionEnd - SelectionStart));
    CursorPos = SelectionStart;
  }
}

void tInputLine::InsertDataFromString(const std::string& text) {
  tEvent_InputInsertDataFromString rec{text};
  core::SendEventEx(this, kEvInputInsertData, &rec,
                    core::tEventHandler::Of<&tInputLine::DefaultInsert>(this));
}

void tInputLine::DefaultInsert(core::tEventCall& call) {
  DoInsertDataFromString(static_cast<tEvent_InputInsertDataFromString*>(call.Data)->Text);
}

void tInputLine::DoInsertDataFromString(const std::string& text) {
  // In the sfCursorIns state the new text overwrites: as many characters as it has go first, which
  // also makes room in a full line.
  if (State & sfCursorIns) Data.erase(std::min<size_t>(CursorPos, Data.size()), text.size());
  // What does not fit is dropped: 250 characters with MaxLength 255 take 5 of a 10-character text.
  // The inserted piece then becomes the selection.
  std::string piece = text.substr(0, MaxLength > Data.size() ? MaxLength - Data.size() : 0);
  if (piece.empty()) return;
  FirstVisible = std::min(FirstVisible, CursorPos);
  Data.insert(CursorPos, piece);
  SelectionStart = CursorPos;
  CursorPos = uint16_t(CursorPos + piece.size());
  SelectionEnd = CursorPos;
  // Keeps the cursor inside the view: at Width 10 and CursorPos 12, FirstVisible becomes at least
  // 4 and the cursor lands in cell 9, the last. The maximum is taken as int because the difference
  // is negative for short texts.
  FirstVisible = uint16_t(std::max<int>(FirstVisible, CursorPos - Width + 2));
}

void tInputLine::SetStringHandler(core::tEventCall& call) {
  Data = static_cast<tEvent_InputSetString*>(call.Data)->Text.substr(0, MaxLength);
  SelectAll(false);
  call.Handled = true;
}

void InputSetString(core::tSObject* object, const std::string& text) {
  tEvent_InputSetString rec{text};
  if (object != nullptr) core::SendEvent(object, kEvInputSetString, &rec);
}

void tInputLine::Draw() {
  std::vector<uint16_t> b(size_t(std::max<int16_t>(Width, 0)) + kMaxCells);
  uint8_t color = uint8_t(GetColor((State & sfFocused) ? 2 : 1));
  MoveChar(b.data(), ' ', color, Width);
  // Both tests guard the substr: a negative width would turn into a huge count, and a start past
  // the end would throw.
  if (Width > 2 && FirstVisible < Data.size())
    MoveStr(b.data() + 1, Data.substr(FirstVisible, size_t(Width - 2)), color);
  uint8_t arrows = uint8_t(GetColor(4));
  if (CanScroll(1) && Width > 0) MoveChar(b.data() + Width - 1, char(16), arrows, 1);
  if (State & sfSelected) {
    if (CanScroll(-1)) MoveChar(b.data(), char(17), arrows, 1);
    // Character c sits in cell c - FirstVisible + 1. With FirstVisible 2 and the selection [3, 6),
    // l is 2 and r is 4, the cells of characters 3 to 5.
    int l = std::max(0, SelectionStart - FirstVisible) + 1;
    int r = std::min(Width - 2, SelectionEnd - FirstVisible);
    uint8_t sel = uint8_t(GetColor(3));
    // The low byte holds the character and stays; the high byte, its color, is replaced.
    for (int i = l; i <= r && i < Width; ++i) b[size_t(i)] = uint16_t((b[size_t(i)] & 0xFF) | sel << 8);
  }
  WriteLine(0, 0, Width, Height, b.data());
  SetCursor(int16_t(CursorPos - FirstVisible + 1), 0);
}

void tInputLine::DoSetState(uint16_t flag, bool enable) {
  tView::DoSetState(flag, enable);
  // Gaining sfSelected marks the whole text, and losing it drops the mark and scrolls back to the
  // start. A change of sfActive does the same, but just for the line that is selected.
  if (flag == sfSelected || (flag == sfActive && (State & sfSelected))) SelectAll(enable);
}

// Cell 1 shows the character at FirstVisible, so with FirstVisible 5 a click in cell 3 gives 7. A
// click past the text gives its end.
int tInputLine::PosAt(const TEvent& e) const {
  tPoint local;
  MakeLocal({int16_t(e.X), int16_t(e.Y)}, local);
  int x = std::max<int>(local.X, 1);
  return std::clamp(FirstVisible + x - 1, 0, int(Data.size()));
}

void tInputLine::CopyToProgramClipboard() {
  tAbsExpMaster* master = ExportMaster();
  tExport* target = master ? master->GetFromName(kClipboardTargetName) : nullptr;
  if (target == nullptr || SelectionStart >= SelectionEnd) return;
  // The target may refuse here, and then nothing is sent to it.
  if (!target->PrepareForImport(this)) return;
  target->ImportChar(Data.substr(SelectionStart, size_t(SelectionEnd - SelectionStart)));
}

void tInputLine::PasteFromProgramClipboard() {
  tAbsExpMaster* master = ExportMaster();
  tExport* target = master ? master->GetFromName(kClipboardTargetName) : nullptr;
  if (target == nullptr) return;
  ClipBeforePaste(target, this);
  tClipboardText clip;
  core::tMessage m;
  m.MessageId = kMsgGetClipboardText;
  m.Info = this;
  // The target answers by filling clip through this pointer; a nonzero Result or an empty text
  // inserts nothing.
  m.Extra = &clip;
  target->Dispatch(m);
  if (clip.Result == 0 && !clip.Text.empty()) InsertDataFromString(clip.Text);
}

void tInputLine::HandleEvent(TEvent& e) {
  tView::HandleEvent(e);
  if (!(State & sfSelected)) return;
  if (e.What == evMouseDown) {
    tPoint local;
    MakeLocal({int16_t(e.X), int16_t(e.Y)}, local);
    // A press on an edge cell scrolls if there is text that way; otherwise it falls through to
    // selecting.
    int dir = local.X <= 0 ? -1 : local.X >= Width - 1 ? 1 : 0;
    if (dir != 0 && CanScroll(dir)) {
      SetCapture();
      do {
        // The first pass still holds the press itself, so scrolling starts with the first
        // auto-repeat.
        if (e.What == evMouseAuto && CanScroll(dir)) {
          FirstVisible = uint16_t(FirstVisible + dir);
          DrawView();
        }
      } while (MouseEvent(e, evMouseAuto));
      ReleaseCapture();
    } else if (e.Double) {
      SelectAll(true);
    } else {
      // The anchor stays put while the cursor follows the mouse to either side: anchor 5 dragged
      // to 2 selects [2, 5).
      int anchor = PosAt(e);
      SetCapture();
      do {
        if (e.What == evMouseAuto) {
          MakeLocal({int16_t(e.X), int16_t(e.Y)}, local);
          int d = local.X <= 0 ? -1 : local.X >= Width - 1 ? 1 : 0;
          // Scrolling comes before PosAt below, so the cursor is computed from the new offset.
          if (d != 0 && CanScroll(d)) FirstVisible = uint16_t(FirstVisible + d);
        }
        CursorPos = uint16_t(PosAt(e));
        SelectionStart = uint16_t(std::min<int>(anchor, CursorPos));
        SelectionEnd = uint16_t(std::max<int>(anchor, CursorPos));
        DrawView();
      } while (MouseEvent(e, evMouseMove | evMouseAuto));
      ReleaseCapture();
    }
    ClearEvent(e);
    return;
  }
  if (e.What != evKeyDown) return;
  // The selection logic at the end needs the cursor as it was before the key.
  const uint16_t old = CursorPos;
  const uint16_t key = e.KeyCode;
  const char ch = char(key & 0xFF);
  switch (key) {
    case kbCtrlIns:
      CopyToProgramClipboard();
      ClearEvent(e);
      return;
    case kbShiftIns:
      PasteFromProgramClipboard();
      ClearEvent(e);
      DrawView();
      return;
    case kbCtrlC:
      if (g_win_clipboard && SelectionStart < SelectionEnd)
        CopyToClipboard(Data.substr(SelectionStart, size_t(SelectionEnd - SelectionStart)));
      // The event is not cleared and the selection stays, as with Ctrl+V below.
      return;
    case kbCtrlV:
      if (g_win_clipboard) {
        std::string text = PasteFromClipboard();
        if (core::GetUppercaseFlag())
          for (char& c : text) c = core::UpCase(c);
        InsertDataFromString(text);
        DrawView();
      }
      return;
    case kbBack:
      if (CursorPos > 0 && CursorPos <= Data.size()) {
        Data.erase(CursorPos - 1, 1);
        --CursorPos;
        // Scrolls along with the deletion, so the cursor stays in the same cell while text is
        // hidden on the left.
        if (FirstVisible > 0) --FirstVisible;
      }
      break;
    case kbLeft:
      if (CursorPos > 0) --CursorPos;
      break;
    case kbRight:
      if (CursorPos < Data.size()) ++CursorPos;
      break;
    case kbHome:
      CursorPos = 0;
      break;
    case kbEnd:
      CursorPos = uint16_t(Data.size());
      break;
    case kbIns:
      SetState(sfCursorIns, !(State & sfCursorIns));
      break;
    case kbDel:
      // Without a selection, the character under the cursor is made one, so DeleteSelect serves
      // both cases. At the end of the text nothing is deleted.
      if (SelectionStart == SelectionEnd && CursorPos < Data.size()) {
        SelectionStart = CursorPos;
        SelectionEnd = uint16_t(CursorPos + 1);
      }
      DeleteSelect();
      break;
    default:
      if (ch == 25) {  // Ctrl+Y
        Data.clear();
        CursorPos = 0;
      } else if (uint8_t(ch) < 32) {
        // Keys without a printable character leave here with the event uncleared. The cast to
        // uint8_t above keeps bytes over 127 from counting as negative.
        return;
      } else {
        if (State & sfCursorIns) {
          if (CursorPos < Data.size()) Data.erase(CursorPos, 1);
        } else {
          DeleteSelect();
        }
        // A full line swallows the character, but erasing above may have made room for it.
        if (Data.size() < MaxLength) {
          FirstVisible = std::min(FirstVisible, CursorPos);
          Data.insert(Data.begin() + CursorPos, ch);
          ++CursorPos;
        }
      }
      break;
  }
  bool extend = (key == kbHome || key == kbLeft || key == kbRight || key == kbEnd) &&
                (e.ShiftState & kbShift);
  if (extend) {
    if (SelectionStart == SelectionEnd) {
      SelectionStart = std::min(old, CursorPos);
      SelectionEnd = std::max(old, CursorPos);
    } else if (CursorPos < SelectionStart) {
      // The cursor jumped from the right end over the whole selection, so the old start is the
      // anchor: [3, 6) with Shift+Home from 6 becomes [0, 3).
      if (old >= SelectionEnd) SelectionEnd = SelectionStart;
      SelectionStart = CursorPos;
    } else if (CursorPos > SelectionEnd) {
      // The mirror case: [3, 6) with Shift+End from 3 in a text of 9 becomes [6, 9).
      if (SelectionStart >= old) SelectionStart = SelectionEnd;
      SelectionEnd = CursorPos;
    } else {
      // The cursor moved inside the selection and shrinks it from the side it came from: [3, 6)
      // becomes [4, 6) going right from 3, or [3, 5) going left from 6.
      if (old < CursorPos) SelectionStart = CursorPos;
      else if (old > CursorPos) SelectionEnd = CursorPos;
    }
  } else {
    SelectionStart = SelectionEnd = 0;
  }
  FirstVisible = std::min(FirstVisible, CursorPos);
  FirstVisible = uint16_t(std::max<int>(FirstVisible, CursorPos - Width + 2));
  DrawView();
  ClearEvent(e);
}

// Stored form: the view, MaxLength, CursorPos, FirstVisible, SelectionStart, SelectionEnd
// (2 each), then the text as a short string. A text longer than MaxLength is cut.
void tInputLine::Store(core::tStream& s) {
  tView::Store(s);
  s.WriteU16(MaxLength);
  s.WriteU16(CursorPos);
  s.WriteU16(FirstVisible);
  s.WriteU16(SelectionStart);
  s.WriteU16(SelectionEnd);
  s.WriteStr(std::string_view(Data));
}

void tInputLine::Load(core::tStream& s) {
  tView::Load(s);
  MaxLength = std::min<uint16_t>(s.ReadU16(), 255);
  CursorPos = s.ReadU16();
  FirstVisible = s.ReadU16();
  SelectionStart = s.ReadU16();
  SelectionEnd = s.ReadU16();
  s.ReadShortStr(Data);
  if (Data.size() > MaxLength) Data.resize(MaxLength);
  uint16_t len = uint16_t(Data.size());
  // Each clamp relies on the one before it: the cursor on the length, FirstVisible on the cursor,
  // the selection's start on its end. With 4 characters, a stored cursor of 9 and offset of 6 both
  // become 4.
  CursorPos = std::min(CursorPos, len);
  FirstVisible = std::min(FirstVisible, CursorPos);
  SelectionEnd = std::min(SelectionEnd, len);
  SelectionStart = std::min(SelectionStart, SelectionEnd);
}

}  // namespace cellui
